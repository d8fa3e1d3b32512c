#!/bin/bash
# Starts a private Firebird (as the tests do), runs the online replication
# benchmark against it (embedded and over TCP) and stops it again.
# Usage: bench/online-bench.sh <build dir> [--changes N] [--backend embedded|server|both]
set -euo pipefail
build=${1:?build dir}
shift
# The server runs with its own working folder: every path it gets is absolute.
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root="$build/benchroot"
port=$((40000 + RANDOM % 10000))
"$here/../tests/testbed/fbtestbed.sh" start "$root" "$port" "$build/udf/tandor.so" >/dev/null
trap '"$here/../tests/testbed/fbtestbed.sh" stop "$root" >/dev/null' EXIT
FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" TANDOR_TEST_ROOT="$root" TANDOR_TEST_PORT="$port" \
  "$build/bench/tandor_bench_online" "$@"
