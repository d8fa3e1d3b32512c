#!/usr/bin/env bash
# The manager's commands in the real TandorMan on a virtual X server,
# driven only by keys from outside: create the configuration database,
# define the databases and a schema by importing a configuration text,
# read the source's relations, deploy the replication objects, let an
# application change the source, replicate with tandor, clear the
# statistics, back up and restore the target. Every step is checked with
# isql or on disk; screenshots stay in WORKDIR/shots.
#
#   tandorman_commands_e2e.sh TANDORMAN TANDOR_CLI UDF_LIBRARY WORKDIR
set -euo pipefail
man=${1:?TandorMan}
cli=${2:?tandor}
udf=${3:?external-function library}
work=${4:?work folder}
top=$(cd "$(dirname "$0")/../../.." && pwd)

for tool in Xvfb openbox xdotool import isql-fb; do
  command -v "$tool" >/dev/null || { echo "tandorman_commands_e2e: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/shots"
"$top/tests/testbed/fbtestbed.sh" prepare "$work/fbroot" "$udf" >/dev/null
export FIREBIRD="$work/fbroot" FIREBIRD_LOCK="$work/fbroot/lock"

fail() { echo "tandorman_commands_e2e: $*"; shot failed 2>/dev/null || true; exit 1; }
sql() {  # sql USER DATABASE  (statements on standard input)
  isql-fb -q -user "$1" "$2"
}
value() {  # value DATABASE QUERY: the single value of a query
  echo "SET HEADING OFF; $2;" | sql SYSDBA "$1" | awk 'NF{print $1; exit}'
}

for db in source target; do
  sql SYSDBA "" <<SQL
CREATE DATABASE '$work/$db.fdb' DEFAULT CHARACTER SET UTF8;
CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60) NOT NULL);
INSERT INTO CUSTOMERS VALUES (9, 'Old');
GRANT ALL ON CUSTOMERS TO APP;
COMMIT;
SQL
done

cat > "$work/TANDOR.ini" <<INI
[Tandor]
Log.Verbose=1
DBLog.FileName=$work/man.log

[Tandor.ConfigDatabase]
DatabaseName=$work/config.fdb
User=SYSDBA
CharSet=UTF8
INI
# The databases and the schema, as an administrator keeps them in version control.
cat > "$work/setup.txt" <<TXT
[TANDOR]
VERSION = 2.0.05
SCOPE = ALL

[DATABASES 1]
NAME = source
FILENAME = $work/source.fdb
ADMINUSER = SYSDBA
CHARSET = UTF8
SQLDIALECT = 3

[DATABASES 2]
NAME = target
FILENAME = $work/target.fdb
ADMINUSER = SYSDBA
CHARSET = UTF8
SQLDIALECT = 3

[SCHEMATA 1]
NAME = main
S_KEEP = Y

[SCHEMADB 1 0 1]
REPLUSER = REPL

[SCHEMADB 1 1 2]
DBMASK = 1
REPLUSER = REPL
TXT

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
[ -s "$work/display" ] || { echo "tandorman_commands_e2e: Xvfb did not start"; exit 1; }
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
[ -n "$window" ] || { echo "tandorman_commands_e2e: no window"; cat "$work/man.out"; exit 1; }
xdotool windowactivate --sync "$window" || true

step=0
shot() { step=$((step + 1)); import -window root "$work/shots/$(printf %02d $step)-$1.png"; }
k() { xdotool key --delay 60 "$@"; sleep 0.4; }
t() { xdotool type --delay 30 "$1"; sleep 0.3; }
active() { xdotool getactivewindow 2>/dev/null || true; }
# Waits until the main window is active again (a command and its boxes ended).
main() {
  for _ in $(seq 300); do [ "$(active)" = "$window" ] && { sleep 0.3; return 0; }; sleep 0.2; done
  fail "the main window did not come back"
}
# Waits for a window other than the main one, titled $1.
dialog() {
  for _ in $(seq 150); do
    local w
    w=$(active)
    if [ -n "$w" ] && [ "$w" != "$window" ] && [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ]; then
      sleep 0.3
      return 0
    fi
    sleep 0.2
  done
  fail "dialog \"$1\" did not appear"
}
# Types a path into the file dialog titled $1 and accepts it (a first
# Return may only close the completion list of the name).
file_dialog() {
  dialog "$1"
  k ctrl+a; t "$2"; shot "file"
  for _ in 1 2 3; do
    [ "$(xdotool getwindowname "$(active)" 2>/dev/null)" = "$1" ] || return 0
    k Return; sleep 0.5
  done
  [ "$(xdotool getwindowname "$(active)" 2>/dev/null)" != "$1" ] || fail "dialog \"$1\" stays open"
}
# Opens menu number $1 of the menu bar (0 = Config.database) and picks
# the item $2 places below the first enabled one.
pick() {
  k alt
  for _ in $(seq "$1"); do k Right; done
  k Down
  for _ in $(seq "$2"); do k Down; done
  shot "menu-$1-$2"
  k Return
}

# 1. Config.database / Create database: created and opened.
pick 0 1
main
[ -f "$work/config.fdb" ] || fail "Create database made no configuration database"
shot created

# 2. Config.database / Import from text... (Commit, Rollback, Close,
#    Upgrade, Environment, Backup, Export, Import are enabled now).
pick 0 7
file_dialog "Import a configuration text" "$work/setup.txt"
dialog "Tandor Manager"; shot import-question; k Return
main
k ctrl+s

# 3. The editor page; Group (S) / Generate PK,FK and data fields.
k ctrl+Tab; main
k alt+g
pick 3 1
main
shot discovered
k ctrl+s

# 4. Group (S) / Create system objects; Group (T) / Create system objects.
k alt+g
pick 3 2
main
k alt+i
pick 4 3
main
shot deployed

# 5. The application changes the source.
sql APP "$work/source.fdb" <<'SQL'
INSERT INTO CUSTOMERS VALUES (1, 'Ada');
INSERT INTO CUSTOMERS VALUES (2, 'Alan');
COMMIT;
UPDATE CUSTOMERS SET NAME = 'Ada Lovelace' WHERE ID = 1;
DELETE FROM CUSTOMERS WHERE ID = 9;
COMMIT;
SQL
[ "$(value "$work/source.fdb" "SELECT COUNT(*) FROM REPL\$LOG")" -ge 1 ] || fail "the source logged nothing"

# 6. Replicate with tandor while the manager has closed the configuration
#    (an embedded database is open in one process at a time).
pick 0 2   # Close database
main
"$cli" "-I:$work/TANDOR.ini" replicate online --db 1 > "$work/replicate.out" 2>&1 || { cat "$work/replicate.out"; fail "replicate online failed"; }
got=$(echo "SELECT ID || ':' || NAME FROM CUSTOMERS ORDER BY ID;" | sql SYSDBA "$work/target.fdb" | awk 'NF && $0 !~ /^=|CONCATENATION/ {print}' | tr -d ' ' | paste -sd ' ')
[ "$got" = "1:AdaLovelace 2:Alan" ] || fail "the target holds \"$got\""
[ "$(value "$work/config.fdb" "SELECT S_INSERT FROM SCHEMATA")" -gt 0 ] || fail "the run counted nothing"

# 7. Statistics / Clear schema statistics on the statistics page: Ctrl+Tab
#    to the editor page, whose grid has the focus, and on from there.
k ctrl+Tab; main
k ctrl+Tab; main
shot statistics
pick 7 0
main
shot statistics-cleared

# 8. Database / Backup... of the target, then Restore... over a changed one
#    (Ctrl+Shift+Tab from the statistics grid back to the editor page).
k ctrl+shift+Tab; main
k alt+d; k Down
pick 1 10
file_dialog "Select database backup file" "$work/target.gbk"
main
[ -s "$work/target.gbk" ] || fail "no backup file"
echo "DELETE FROM CUSTOMERS; COMMIT;" | sql SYSDBA "$work/target.fdb"
pick 1 11
dialog "Select database backup to restore"
shot restore-proposes-the-backup
k Return
dialog "Tandor Manager"; shot restore-warning; k Return
main
shot restored

k alt+F4
for _ in $(seq 50); do kill -0 "$manpid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$manpid" 2>/dev/null; then fail "TandorMan did not close"; fi

[ "$(value "$work/target.fdb" "SELECT COUNT(*) FROM CUSTOMERS")" = 2 ] || fail "the restore did not bring the rows back"
[ "$(value "$work/config.fdb" "SELECT S_INSERT + S_UPDATE + S_DELETE FROM SCHEMATA")" = 0 ] || fail "schema statistics not cleared"
[ "$(value "$work/config.fdb" "SELECT SUM(S_INSERT + S_UPDATE + S_DELETE) FROM RELATIONS")" = 0 ] || fail "relation statistics not cleared"
[ "$(value "$work/config.fdb" "SELECT COUNT(*) FROM FIELDS WHERE FIELDTYPE = 1")" = 1 ] || fail "discovery found no key field"
grep -q "Creating the replication objects of schema 1 in its source database \"source\": done" "$work/man.log" || fail "no deployment in the log"
grep -q "Restoring database \"target\" from \"$work/target.gbk\": done" "$work/man.log" || fail "no restore in the log"
echo "tandorman_commands_e2e: created, imported, discovered, deployed, replicated, cleared, backed up and restored; screenshots in $work/shots"
