#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the Release build the sysop's guide
# installs with the Debian packages made from it (their contents checked and their programs
# run), then the suite built with AddressSanitizer and UndefinedBehaviorSanitizer. Installs
# what it needs when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/deps.sh"
need_packages "${build_packages[@]}" "${test_packages[@]}"

# Most tests wait on ptys, sockets and timers rather than compute: run three a core (at least
# six, at most twelve at once).
jobs=$(($(nproc) * 3))
[ "$jobs" -lt 6 ] && jobs=6
[ "$jobs" -gt 12 ] && jobs=12

echo "== build and test"
configure_and_build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELON_TESTS=ON
ctest --no-tests=error --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 300

echo "== release build, as docs/sysop.md installs it, and the Debian packages made from it"
configure_and_build "$root/build-package" -DCMAKE_BUILD_TYPE=Release -DBRELON_TESTS=OFF
rm -f "$root"/build-package/*.deb
(cd "$root/build-package" && cpack -G DEB >/dev/null)
package_root=$(mktemp -d /tmp/brelon-package-XXXXXX)
trap 'rm -rf "$package_root"' EXIT
bash "$root/tools/check_package.sh" "$root/build-package" "$package_root"
BRELON_PACKAGE_ROOT=$package_root ctest --no-tests=error --test-dir "$root/build" \
    -R '^e2e[.]InstalledPackages[.]' --output-on-failure --timeout 120

echo "== sanitizer build and test"
configure_and_build "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DBRELON_TESTS=ON -DBRELON_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --no-tests=error --test-dir "$root/build-sanitize" -j "$jobs" --output-on-failure --timeout 300

echo "== benchmark, quick: fails only when it cannot run, never on its figures"
BRELON_BENCH_BUILD="$root/build" bash "$root/bench/run_bench.sh" --quick

echo "== fuzz targets, ${FUZZ_SECONDS:-60} s each"
bash "$root/tools/fuzz.sh"
