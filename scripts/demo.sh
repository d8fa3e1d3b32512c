#!/usr/bin/env bash
# The main job on an embedded default, from a fresh Debian 12 machine:
# installs what is missing, builds only what the job runs (the command line
# and the external-function library: no windows, no tests) into
# ./build-demo, then replicates between embedded Firebird databases in a
# folder of your choice (default ./tandor-demo) with scripts/demo-replicate.sh.
# Re-runnable: it starts from a clean folder each time.
#
#   scripts/demo.sh [FOLDER]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=$(realpath -m "${1:-$PWD/tandor-demo}")
build=${TANDOR_DEMO_BUILD_DIR:-$top/build-demo}

"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTANDOR_GUI=OFF -DTANDOR_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tandor tandor_udf >/dev/null

"$top/scripts/demo-replicate.sh" "$build/programs/tandor/tandor" "$build/udf/tandor.so" "$demo"
