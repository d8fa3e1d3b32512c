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
# The tests run side by side: each has its own databases and logins on the
# one private server (TANDOR_TEST_JOBS=1 runs them one after another).
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "${TANDOR_TEST_JOBS:-$(nproc)}"
