#!/usr/bin/env bash
# Times the command path: the strict reader, the dispatcher, the shell-open
# filter, event fan-out, and one POST /ipc round trip over loopback.
# $1: the release build folder.
set -euo pipefail
build=${1:?usage: run.sh RELEASE_BUILD_DIR}
exec "$build/bench/dispatch/dispatch_bench" --benchmark_min_time=0.5 "${@:2}"
