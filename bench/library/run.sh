#!/usr/bin/env bash
# Times get_library, a validate_path round and one settings change on a
# library of 1,000 products. $1: the release build folder.
set -euo pipefail
build=${1:?usage: run.sh RELEASE_BUILD_DIR}
exec "$build/bench/library/library_bench" --benchmark_min_time=0.5 "${@:2}"
