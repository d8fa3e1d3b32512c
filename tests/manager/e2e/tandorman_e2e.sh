#!/usr/bin/env bash
# The real TandorMan on a virtual X server, driven only by keys from
# outside: define two databases, a schema with its source and a target
# group, a relation with two fields, try a refused dialog, commit, and find
# the rows in the configuration database with isql.
#
#   tandorman_e2e.sh TANDORMAN TANDOR_CLI WORKDIR
set -euo pipefail
man=${1:?TandorMan}
cli=${2:?tandor}
work=${3:?work folder}
top=$(cd "$(dirname "$0")/../../.." && pwd)

for tool in Xvfb openbox xdotool import isql-fb; do
  command -v "$tool" >/dev/null || { echo "tandorman_e2e: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/shots"
"$top/tests/testbed/fbtestbed.sh" prepare "$work/fbroot" >/dev/null
export FIREBIRD="$work/fbroot" FIREBIRD_LOCK="$work/fbroot/lock"
cat > "$work/TANDOR.ini" <<INI
[Tandor]
DBLog.FileName=$work/man.log

[Tandor.ConfigDatabase]
DatabaseName=$work/config.fdb
User=SYSDBA
INI
"$cli" "-I:$work/TANDOR.ini" config create >/dev/null

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
# Xvfb takes a display number no other X server on the machine holds and
# writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 150); do [ -s "$work/display" ] && break; sleep 0.2; done
[ -s "$work/display" ] || { echo "tandorman_e2e: Xvfb did not start"; exit 1; }
display=":$(head -n 1 "$work/display")"
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
QT_QPA_PLATFORM=xcb "$man" "-I:$work/TANDOR.ini" >"$work/man.out" 2>&1 &
manpid=$!
pids+=($manpid)

window=""
for _ in $(seq 100); do
  window=$(xdotool search --sync --onlyvisible --name "^Tandor Manager$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "tandorman_e2e: no window"; cat "$work/man.out"; exit 1; }
xdotool windowactivate --sync "$window" || true

step=0
shot() { step=$((step + 1)); import -window root "$work/shots/$(printf %02d $step)-$1.png"; }
k() { xdotool key --delay 60 "$@"; sleep 0.5; }
t() { xdotool type --delay 40 "$1"; sleep 0.3; }
# Waits until the focused window's title is $1.
dialog() {
  for _ in $(seq 50); do
    [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ] && return 0
    sleep 0.2
  done
  echo "tandorman_e2e: dialog \"$1\" did not appear"; shot missing; exit 1
}
main() { dialog "Tandor Manager"; }

k ctrl+Tab                       # the Schema editor page opens the database
main; shot editor

k Insert; dialog "Database properties"
k Tab; t source; k Tab; t "localhost:/data/source.fdb"; shot database-dialog; k Return; main
k Insert; dialog "Database properties"
k Tab; t target; k Tab; t "localhost:/data/target.fdb"; k Return; main

k alt+s; k Insert; dialog "Schema properties"
k Tab; t main; k Return; main
k shift+Return; dialog "Source database properties"
t s; k Return; main

k alt+g; k Insert; dialog "Target database properties"
k Tab; t t; shot target-dialog; k Return; main

k alt+r; k Insert; dialog "Relation properties"
k Tab; t CUSTOMERS; k Return; main
k alt+f; k Insert; dialog "Field properties"
k Tab; t ID; k Return; main
k Insert; dialog "Field properties"
k Tab; t NAME; k Return; main
shot defined

# A refused dialog: a database id that is taken.
k alt+d; k Insert; dialog "Database properties"
k ctrl+a; t 1; k Tab; t duplicate; k Return
dialog "Database properties"; shot refused     # the message box belongs to the dialog
k Return; dialog "Database properties"; k Escape; main

k ctrl+s
shot committed
k alt+F4
for _ in $(seq 50); do kill -0 "$manpid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$manpid" 2>/dev/null; then echo "tandorman_e2e: TandorMan did not close"; shot not-closed; exit 1; fi

rows=$(isql-fb -q -user SYSDBA "$work/config.fdb" <<'SQL'
SET LIST ON;
SELECT DBID, NAME, FILENAME FROM DATABASES ORDER BY DBID;
SELECT SCHEMAID, NAME, SCHEMATYPE FROM SCHEMATA;
SELECT SCHEMAID, GROUPID, DBID, DBMASK FROM SCHEMADB ORDER BY GROUPID;
SELECT RELATIONID, RELATIONNAME, TARGETNAME FROM RELATIONS;
SELECT FIELDID, FIELDNAME FROM FIELDS ORDER BY FIELDID;
SQL
)
squeeze() { tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
got=$(echo "$rows" | squeeze)
want=$(squeeze <<'ROWS'
DBID 1
NAME source
FILENAME localhost:/data/source.fdb
DBID 2
NAME target
FILENAME localhost:/data/target.fdb
SCHEMAID 1
NAME main
SCHEMATYPE 0
SCHEMAID 1
GROUPID 0
DBID 1
DBMASK 0
SCHEMAID 1
GROUPID 1
DBID 2
DBMASK 1
RELATIONID 1
RELATIONNAME CUSTOMERS
TARGETNAME CUSTOMERS
FIELDID 1
FIELDNAME ID
FIELDID 2
FIELDNAME NAME
ROWS
)
if [ "$got" != "$want" ]; then
  echo "tandorman_e2e: configuration differs"
  echo "want: $want"
  echo "got:  $got"
  exit 1
fi
echo "tandorman_e2e: configuration as defined; screenshots in $work/shots"
