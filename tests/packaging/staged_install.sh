#!/usr/bin/env bash
# Builds the Debian packages of BUILD_DIR with CPack, checks their declared
# dependencies, unpacks them into a staging root and runs from there:
# tandor --help, TandorServer --help, systemd-analyze verify on the unit, and
# a replication between embedded databases with the staged external-function
# library.
#
#   staged_install.sh BUILD_DIR PREFIX WORK_DIR SOURCE_DIR UDF_DIR
set -euo pipefail
build=$1 prefix=$2 work=$3 src=$4 udfdir=$5
fail() { echo "staged install: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/debs" "$work/root"
(cd "$build" && cpack -G DEB -B "$work/debs" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }

deb() { ls "$work"/debs/"$1"_*.deb 2>/dev/null | head -n 1; }
for p in tandor tandor-udf tandor-plugins; do
  [ -n "$(deb $p)" ] || fail "no package $p"
done
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
expect_dep() {
  depends "$1" | tr ',' '\n' | grep -q "^ *$2\b" || fail "$1 does not depend on $2: $(depends "$1")"
}
expect_dep tandor firebird3.0-server-core
expect_dep tandor libfbclient2
expect_dep tandor adduser
expect_dep tandor-udf libib-util
expect_dep tandor-plugins tandor
expect_dep tandor-plugins zlib1g
dpkg-deb -I "$(deb tandor)" conffiles | grep -q '/tandor/TANDOR.ini$' || fail "the settings file is no conffile"

for f in "$work"/debs/*.deb; do dpkg-deb -x "$f" "$work/root"; done
stage=$work/root$prefix
bin=$stage/bin
for f in "$bin/tandor" "$bin/TandorServer" "$stage/$udfdir/tandor.so" \
         "$stage/share/doc/tandor/TANDOR.ini.sample" "$stage/lib/systemd/system/tandor-server.service"; do
  [ -f "$f" ] || fail "not in the packages: ${f#"$work/root"}"
done
[ -n "$(find "$stage/lib" -path '*/tandor/plugins/transfer_file.150.so')" ] ||
  fail "no transfer library in the plug-in folder"
[ ! -e "$bin/transfer_file.150.so" ] || fail "plug-ins among the programs"

"$bin/tandor" --help >"$work/help.txt" || fail "tandor --help failed"
grep -q '^  status ' "$work/help.txt" || fail "tandor --help lists no status command"
"$bin/TandorServer" --help >"$work/help.txt" || fail "TandorServer --help failed"
grep -q -- '-NOWINDOW' "$work/help.txt" || fail "TandorServer --help does not say -NOWINDOW"

# The unit as installed, pointed at the staged program (systemd-analyze
# checks that the program it starts exists).
unit=$stage/lib/systemd/system/tandor-server.service
for line in "ExecStart=$prefix/bin/TandorServer -NOWINDOW -I:" "User=tandor" "Restart=on-failure" \
            "ExecReload=/bin/kill -HUP \$MAINPID" "KillSignal=SIGTERM"; do
  grep -qF "$line" "$unit" || fail "the unit lacks \"$line\""
done
mkdir -p "$work/unit"
sed "s|^ExecStart=$prefix/bin/|ExecStart=$bin/|" "$unit" >"$work/unit/tandor-server.service"
systemd-analyze verify "$work/unit/tandor-server.service" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; fail "systemd-analyze verify failed"; }
if grep -i 'tandor-server.service' "$work/verify.log"; then fail "systemd-analyze warns about the unit"; fi

# The sample shows every key the programs read from the settings file,
# commented out.
sample=$stage/share/doc/tandor/TANDOR.ini.sample
grep -E '^[A-Za-z]' "$sample" && fail "the sample sets keys instead of showing them commented"
keys=$(grep -ohE 'Read(String|Bool|Integer)2?\([^;]*"[A-Za-z][A-Za-z.]*"' \
         "$src"/server/*.cpp "$src"/server/ui/*.cpp "$src"/server/gui/*.cpp "$src"/manager/model/*.cpp |
       grep -oE '"[A-Za-z][A-Za-z.]*"' | tr -d '"' | sort -u)
[ -n "$keys" ] || fail "no keys found in the sources"
for key in $keys; do
  # Defaults and section names; Form.* belong to the layout file TANDOR.DSK.
  case $key in NUL|NONE|REPL*|Tandor*|Global|Form.*) continue ;; esac
  grep -qE "^;([A-Za-z]+\.)?$key=" "$sample" || fail "the sample does not show the key $key"
done

"$src/scripts/demo-replicate.sh" "$bin/tandor" "$stage/$udfdir/tandor.so" "$work/demo" \
  >"$work/demo.log" 2>&1 || { cat "$work/demo.log" >&2; fail "replication from the staged programs failed"; }
grep -q "Both targets hold what the source holds" "$work/demo.log" || fail "no replication"

# Target 3 of the demo becomes an offline target: the staged program finds
# the staged transfer library in its default plug-in folder.
export FIREBIRD="$work/demo/fbroot" FIREBIRD_LOCK="$work/demo/fbroot/lock"
mkdir -p "$work/transport"
isql-fb -q -user SYSDBA "$work/demo/config.fdb" >/dev/null <<SQL
UPDATE SCHEMADB SET OFFTRANSFER = 'file', OFFPARAMS = 'Dir=$work/transport' WHERE DBID = 3;
COMMIT;
SQL
isql-fb -q -user APP "$work/demo/source.fdb" >/dev/null <<SQL
INSERT INTO CUSTOMERS VALUES (4, 'Katherine Johnson', 'Hampton', '1918-08-26');
COMMIT;
SQL
"$bin/tandor" "-I:$work/demo/TANDOR.ini" "-E:DEMO=$work/demo" replicate offline --db 1 \
  --dir "$work/outbox" >"$work/offline.log" 2>&1 || { cat "$work/offline.log" >&2; fail "offline run failed"; }
grep -q 'Sent 1 package(s) using "file"' "$work/offline.log" || { cat "$work/offline.log" >&2; fail "no package sent"; }
[ -n "$(ls -A "$work/transport")" ] || fail "the transfer library wrote nothing"
echo "staged install: packages, unit and replication checked in $work"
rm -rf "$work"
