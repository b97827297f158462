#!/usr/bin/env bash
# Builds the programs and runs the door in local mode against the station simulator, in a
# scratch directory with a sample BRELON.CFG and a DOOR.SYS for a local caller.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/deps.sh"
need_packages "${build_packages[@]}"
configure_and_build "$root/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELON_TESTS=OFF >/dev/null

work=$(mktemp -d /tmp/brelon-demo-XXXXXX)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The simulator prints the path of its pty first.
"$root/build-demo/station-sim" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
station=
for _ in $(seq 50); do
    station=$(head -n 1 "$work/sim.out" 2>/dev/null || true)
    [ -n "$station" ] && break
    sleep 0.1
done

printf '%s\r\n' "WXPORT=1" "WXCOM=8N1" "WXBAUD=9600" "CTSCHECK=NO" \
    "HEADER1=Demo Weather Station" "HEADER2=brelon on Linux" >"$work/BRELON.CFG"
printf '%s\r\n' "COM0:" 9600 8 1 9600 Y Y Y Y "Demo Caller" "Springfield" \
    555-0100 555-0101 "" 100 10 12-01-2026 3600 60 GR 23 N 1 1 12-31-2026 1 Z 0 0 0 9999 \
    >"$work/DOOR.SYS"

cd "$work"
if [ -n "$station" ]; then
    BRELON_COM1=$station "$root/build-demo/brelon"
else
    echo "(station-sim gave no port; the door runs without a station)"
    "$root/build-demo/brelon"
fi
