#!/usr/bin/env bash
# Fresh Debian 12 machine to test results: dependencies, build, then every
# test against the embedded engine and a private Firebird server that the
# test run starts and stops itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build=${TANDOR_BUILD_DIR:-$top/build}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 900
