#!/usr/bin/env bash
# The main job on an embedded default, from a fresh Debian 12 machine:
# installs what is missing, builds, then runs Tandor against embedded
# Firebird databases in a folder of your choice (default ./tandor-demo).
# Re-runnable: it starts from a clean folder each time.
#
#   scripts/demo.sh [FOLDER]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=$(realpath -m "${1:-$PWD/tandor-demo}")
build=${TANDOR_BUILD_DIR:-$top/build}

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" >/dev/null

# A Firebird root of our own: the embedded engine reads its configuration
# and loads the external-function library from there.
rm -rf "$demo"
mkdir -p "$demo"
"$top/tests/testbed/fbtestbed.sh" prepare "$demo/fbroot" "$build/udf/tandor.so" >/dev/null
export FIREBIRD="$demo/fbroot" FIREBIRD_LOCK="$demo/fbroot/lock"

cat > "$demo/TANDOR.ini" <<INI
[Tandor]
Log.Verbose=1

[Tandor.ConfigDatabase]
DatabaseName=\$(DEMO)/config.fdb
User=SYSDBA
CharSet=UTF8
INI

tandor=("$build/programs/tandor/tandor" "-I:$demo/TANDOR.ini" "-E:DEMO=$demo")
echo "== Creating the configuration database in $demo"
"${tandor[@]}" config create
echo "== Version state of the configuration database (0 = up to date)"
"${tandor[@]}" config state
