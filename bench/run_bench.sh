#!/usr/bin/env bash
# Builds the benchmark and prints its figures: the door's station session against station-sim
# at 9600 bps (wall time over wire time) and against a silent station (CPU over wall time).
# Usage: bench/run_bench.sh [BUILD_DIR]   (default build-bench; BRELON_REPLY_WAIT_MS is honoured)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELON_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target station_bench >/dev/null
"$build/bench/station_bench"
