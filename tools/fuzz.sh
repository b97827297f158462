#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (with ASan and UBSan) and runs each for a bounded time
# on the seed corpus kept in tests/fuzz/corpus. FUZZ_SECONDS sets the time per target (60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/deps.sh"
need_packages "${build_packages[@]}" clang libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-60}

CXX=clang++ configure_and_build "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRELON_TESTS=OFF -DBRELON_FUZZ=ON -DBRELON_SANITIZE=ON >/dev/null

scratch=$(mktemp -d /tmp/brelon-fuzz-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
pids=()
names=()
for seeds in "$root"/tests/fuzz/corpus/*/; do
    name=$(basename "$seeds")
    mkdir -p "$scratch/$name"
    # New inputs go to the scratch folder; the kept seeds are only read.
    "$root/build-fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 \
        -timeout=10 -artifact_prefix="$scratch/$name-" -print_final_stats=1 \
        "$scratch/$name" "$seeds" >"$scratch/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/${names[$i]}.log" |
            grep -o '[0-9]*$' || echo "?")
        echo "fuzz ${names[$i]}: ok, $runs inputs in ${seconds}s"
    else
        echo "fuzz ${names[$i]}: FAILED" >&2
        tail -n 40 "$scratch/${names[$i]}.log" >&2
        failed=1
    fi
done
exit $failed
