#!/usr/bin/env bash
# Checks the Debian packages cpack made against what the README and the manual pages promise:
# each package's files, its control fields, manual pages that render without warnings,
# programs that run from the unpacked packages, the lock directory the door package makes, and
# lintian (when installed) without errors.
# Usage: check_package.sh PACKAGE_DIR UNPACK_ROOT
#   PACKAGE_DIR holds brelon_*.deb and brelon-station-sim_*.deb; both are unpacked into
#   UNPACK_ROOT, for the tests that run the packaged programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
package_dir=$1
unpack_root=$2

failures=0
fail() {
    echo "check_package: $*" >&2
    failures=$((failures + 1))
}

# The one .deb of package $1.
deb_of() {
    local found=("$package_dir/$1"_*.deb)
    if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
        echo "check_package: want one $1_*.deb in $package_dir" >&2
        exit 1
    fi
    echo "${found[0]}"
}
door_deb=$(deb_of brelon)
sim_deb=$(deb_of brelon-station-sim)

# Package $1 ($2) lists each path that follows (dpkg-deb -c form: ./usr/...), and paths
# given as !PATH not at all; programs and example scripts are 0755, other files 0644,
# directories 0755, all owned by root.
expect_files() {
    local name=$1 deb=$2
    shift 2
    local listing path line
    listing=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}')
    for path in "$@"; do
        if [[ $path == !* ]]; then
            if grep -q " ${path#!}\$" <<<"$listing"; then fail "$name must not hold ${path#!}"; fi
        elif ! grep -q " $path\$" <<<"$listing"; then
            fail "$name lacks $path"
        fi
    done
    while read -r line; do
        fail "$name: wrong mode or owner: $line"
    done < <(awk '{
        want = "-rw-r--r--"
        if ($1 ~ /^d/) want = "drwxr-xr-x"
        else if ($3 ~ /^\.\/usr\/bin\// || $3 ~ /\/examples\/.*\.sh$/) want = "-rwxr-xr-x"
        if ($1 != want || $2 != "root/root") print
    }' <<<"$listing")
}

examples=()
for example in "$root"/share/examples/* "$root"/share/*.CFG; do
    examples+=("./usr/share/doc/brelon/examples/$(basename "$example")")
done
expect_files brelon "$door_deb" \
    ./usr/bin/brelon ./usr/bin/quilmar '!./usr/bin/station-sim' \
    ./usr/share/man/man1/brelon.1.gz ./usr/share/man/man1/quilmar.1.gz \
    ./usr/share/doc/brelon/copyright ./usr/share/doc/brelon/changelog.Debian.gz \
    ./usr/share/doc/brelon/sysop.md ./usr/lib/tmpfiles.d/brelon.conf "${examples[@]}"
expect_files brelon-station-sim "$sim_deb" \
    ./usr/bin/station-sim '!./usr/bin/brelon' '!./usr/bin/quilmar' \
    ./usr/share/man/man1/station-sim.1.gz \
    ./usr/share/doc/brelon-station-sim/copyright \
    ./usr/share/doc/brelon-station-sim/changelog.Debian.gz

for deb in "$door_deb" "$sim_deb"; do
    for field in Maintainer Section Priority Depends Description; do
        if [ -z "$(dpkg-deb -f "$deb" "$field")" ]; then
            fail "$(basename "$deb") has no $field field"
        fi
    done
    if ! dpkg-deb -f "$deb" Depends | grep -q 'libc6'; then
        fail "$(basename "$deb"): Depends does not name libc6, so dpkg-shlibdeps did not run"
    fi
done

if ! dpkg-deb -f "$door_deb" Depends | grep -q '^adduser,'; then
    fail "brelon: Depends does not name adduser, whose addgroup the postinst runs"
fi

# The door package's postinst, run as dpkg runs it at configure with stand-ins for the commands
# it calls: it makes the group brelon when it is missing, then the lock directory at once when
# systemd-tmpfiles is there. $1: "missing" or "present" (the group); $2: "tmpfiles" or "none".
control_dir=$(mktemp -d)
trap 'rm -rf "$control_dir"' EXIT
dpkg-deb -e "$door_deb" "$control_dir/control"
run_postinst() {
    local stubs=$control_dir/stubs-$1-$2
    mkdir -p "$stubs"
    if [ "$1" = present ]; then echo 'echo brelon:x:990:' >"$stubs/getent"; else echo 'exit 2' >"$stubs/getent"; fi
    echo 'echo "addgroup $*" >>"$CALLS"' >"$stubs/addgroup"
    if [ "$2" = tmpfiles ]; then echo 'echo "systemd-tmpfiles $*" >>"$CALLS"' >"$stubs/systemd-tmpfiles"; fi
    chmod +x "$stubs"/*
    : >"$stubs.calls"
    if ! CALLS=$stubs.calls PATH=$stubs "$control_dir/control/postinst" configure; then
        fail "postinst configure failed (group $1, $2)"
    fi
    paste -sd ';' "$stubs.calls"
}
postinst_cases=(
    "missing tmpfiles|addgroup --system brelon;systemd-tmpfiles --create brelon.conf"
    "present tmpfiles|systemd-tmpfiles --create brelon.conf"
    "missing none|addgroup --system brelon"
)
for case in "${postinst_cases[@]}"; do
    calls=$(run_postinst ${case%%|*})
    if [ "$calls" != "${case#*|}" ]; then
        fail "postinst with group ${case%%|*}: ran '$calls', not '${case#*|}'"
    fi
done

rm -rf "$unpack_root"
mkdir -p "$unpack_root"
dpkg-deb -x "$door_deb" "$unpack_root"
dpkg-deb -x "$sim_deb" "$unpack_root"

# Each page renders without a warning, as lintian checks it.
for page in "$unpack_root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || echo "man failed")
    if [ -n "$warnings" ]; then fail "$(basename "$page"): $warnings"; fi
done

# The tmpfiles entry makes the queue's directory root's and the group's, setgid, closed to others.
if command -v systemd-tmpfiles >/dev/null; then
    tmpfiles_root=$control_dir/root
    mkdir -p "$tmpfiles_root/etc"
    printf 'root:x:0:\nbrelon:x:990:\n' >"$tmpfiles_root/etc/group"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$tmpfiles_root/etc/passwd"
    systemd-tmpfiles --create --root="$tmpfiles_root" "$unpack_root/usr/lib/tmpfiles.d/brelon.conf"
    made=$(stat -c '%A %u %g' "$tmpfiles_root/run/lock/brelon" 2>&1 || true)
    if [ "$made" != "drwxrws--- 0 990" ]; then
        fail "brelon.conf made /run/lock/brelon as '$made', not drwxrws--- root brelon"
    fi
else
    echo "check_package: systemd-tmpfiles is not installed; the lock directory is not made"
fi

upstream_version=$(dpkg-deb -f "$sim_deb" Version)
upstream_version=${upstream_version%-*}
if [ "$("$unpack_root/usr/bin/station-sim" --version)" != "station-sim $upstream_version" ]; then
    fail "station-sim --version does not print the package's version $upstream_version"
fi
if ! "$unpack_root/usr/bin/quilmar" --version | grep -q '^quilmar [0-9]'; then
    fail "quilmar --version prints no version"
fi

if command -v lintian >/dev/null; then
    # Root is usual here (CI); lintian only warns about it.
    report=$(lintian --tag-display-limit 0 "$door_deb" "$sim_deb" 2>&1 |
        grep -v '^running with root privileges' || true)
    if [ -n "$report" ]; then echo "$report"; fi
    if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
else
    echo "check_package: lintian is not installed; skipped"
fi

[ "$failures" -eq 0 ] || { echo "check_package: $failures problems" >&2; exit 1; }
echo "check_package: $(basename "$door_deb") and $(basename "$sim_deb") hold what they promise"
