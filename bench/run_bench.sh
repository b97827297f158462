#!/usr/bin/env bash
# Builds the benchmark and prints its figures as a table (see bench/bench_main.cpp).
# Usage: bench/run_bench.sh [--quick]   (arguments go to the benchmark; BRELON_BENCH_QUICK=1 is
# the same as --quick). The build folder is BRELON_BENCH_BUILD, by default build-bench, made
# RelWithDebInfo without the tests the first time; an existing folder keeps its own settings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRELON_BENCH_BUILD:-$root/build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBRELON_TESTS=OFF -DBRELON_BENCH=ON >/dev/null
fi
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
cmake --build "$build" -j "$jobs" --target brelon_bench >/dev/null
"$build/bench/brelon_bench" "$@"
