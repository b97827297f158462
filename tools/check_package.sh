#!/usr/bin/env bash
# Checks the Debian packages cpack made against what the README and the manual pages promise:
# each package's files, its control fields, manual pages that render without warnings,
# programs that run from the unpacked packages, the directories the packages make, the
# maintainer scripts run with stand-ins, the bridge's systemd unit, and lintian (when
# installed) without errors.
# Usage: check_package.sh PACKAGE_DIR UNPACK_ROOT
#   PACKAGE_DIR holds brelon_*.deb, brelon-station-sim_*.deb and brelon-station-bridge_*.deb;
#   all are unpacked into UNPACK_ROOT, for the tests that run the packaged programs.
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
bridge_deb=$(deb_of brelon-station-bridge)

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
    ./usr/bin/brelon ./usr/bin/quilmar '!./usr/bin/station-sim' '!./usr/bin/station-bridge' \
    ./usr/share/man/man1/brelon.1.gz ./usr/share/man/man1/quilmar.1.gz \
    ./usr/share/doc/brelon/copyright ./usr/share/doc/brelon/changelog.Debian.gz \
    ./usr/share/doc/brelon/sysop.md '!./usr/share/doc/brelon/bridge.md' \
    ./usr/lib/tmpfiles.d/brelon.conf "${examples[@]}"
expect_files brelon-station-sim "$sim_deb" \
    ./usr/bin/station-sim '!./usr/bin/brelon' '!./usr/bin/quilmar' \
    ./usr/share/man/man1/station-sim.1.gz \
    ./usr/share/doc/brelon-station-sim/copyright \
    ./usr/share/doc/brelon-station-sim/changelog.Debian.gz
bridge_unit=./usr/lib/systemd/system/brelon-station-bridge.service
bridge_defaults=./etc/default/brelon-station-bridge
expect_files brelon-station-bridge "$bridge_deb" \
    ./usr/bin/station-bridge '!./usr/bin/brelon' '!./usr/bin/station-sim' \
    ./usr/share/man/man1/station-bridge.1.gz \
    ./usr/share/doc/brelon-station-bridge/bridge.md \
    ./usr/share/doc/brelon-station-bridge/copyright \
    ./usr/share/doc/brelon-station-bridge/changelog.Debian.gz \
    "$bridge_unit" ./usr/lib/tmpfiles.d/brelon-station-bridge.conf "$bridge_defaults"

for deb in "$door_deb" "$sim_deb" "$bridge_deb"; do
    for field in Maintainer Section Priority Depends Description; do
        if [ -z "$(dpkg-deb -f "$deb" "$field")" ]; then
            fail "$(basename "$deb") has no $field field"
        fi
    done
    if ! dpkg-deb -f "$deb" Depends | grep -q 'libc6'; then
        fail "$(basename "$deb"): Depends does not name libc6, so dpkg-shlibdeps did not run"
    fi
done

for deb in "$door_deb" "$bridge_deb"; do
    if ! dpkg-deb -f "$deb" Depends | grep -q '^adduser,'; then
        fail "$(basename "$deb"): Depends does not name adduser, which the postinst runs"
    fi
done
if ! dpkg-deb -f "$bridge_deb" Depends | grep -q 'libsqlite3-0'; then
    fail "brelon-station-bridge: Depends does not name libsqlite3-0, which the bridge links"
fi
if dpkg-deb -f "$bridge_deb" Depends | grep -q 'libtelnet'; then
    fail "brelon-station-bridge: Depends names libtelnet, which only the door speaks"
fi

# Runs the maintainer script runner $1 with each case's words (the text before |) and fails
# when the calls it recorded, joined by ;, are not the text after |.
expect_calls() {
    local runner=$1 case calls
    shift
    for case in "$@"; do
        calls=$("$runner" ${case%%|*})
        if [ "$calls" != "${case#*|}" ]; then
            fail "$runner ${case%%|*}: ran '$calls', not '${case#*|}'"
        fi
    done
}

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
expect_calls run_postinst "${postinst_cases[@]}"

# The bridge package's maintainer scripts, run as dpkg runs them with stand-ins that record
# each call. $1: the group brelon, "missing" or "present"; $2: the user brelon-bridge, the
# same; $3: the unit, "enabled" before (an upgrade) or "new"; then the script and its
# arguments. Where systemd runs, the postinst also starts the unit.
dpkg-deb -e "$bridge_deb" "$control_dir/bridge"
if [ "$(cat "$control_dir/bridge/conffiles")" != "${bridge_defaults#.}" ]; then
    fail "brelon-station-bridge: conffiles does not list just ${bridge_defaults#.}"
fi
run_bridge_script() {
    local group=$1 user=$2 enabled=$3 stubs=$control_dir/bridge-stubs command
    shift 3
    rm -rf "$stubs"
    mkdir -p "$stubs"
    for command in addgroup adduser systemd-tmpfiles deb-systemd-invoke systemctl rm rmdir; do
        printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$command" >"$stubs/$command"
    done
    printf '#!/bin/sh\necho "deb-systemd-helper $*" >>"$CALLS"\n[ "$2" != was-enabled ] || [ %s = enabled ]\n' \
        "$enabled" >"$stubs/deb-systemd-helper"
    printf '#!/bin/sh\ncase "$1 $2" in\n"group brelon") [ %s = present ] ;;\n"passwd brelon-bridge") [ %s = present ] ;;\n*) exit 2 ;;\nesac\n' \
        "$group" "$user" >"$stubs/getent"
    chmod +x "$stubs"/*
    : >"$stubs.calls"
    if ! CALLS=$stubs.calls PATH=$stubs "$control_dir/bridge/$1" "${@:2}"; then
        fail "brelon-station-bridge $* failed (group $group, user $user, unit $enabled)"
    fi
    paste -sd ';' "$stubs.calls"
}
unit=brelon-station-bridge.service
started=""
if [ -d /run/systemd/system ]; then
    started=";systemctl --system daemon-reload;deb-systemd-invoke start $unit"
fi
bridge_user="adduser --system --group --no-create-home --home /nonexistent --gecos brelon station bridge brelon-bridge"
bridge_groups="adduser --quiet brelon-bridge plugdev;adduser --quiet brelon-bridge brelon"
bridge_tmpfiles="systemd-tmpfiles --create brelon-station-bridge.conf"
helper="deb-systemd-helper unmask $unit;deb-systemd-helper --quiet was-enabled $unit"
database=/var/lib/brelon/station-bridge.sqlite
bridge_script_cases=(
    "missing missing new postinst configure|addgroup --system brelon;$bridge_user;$bridge_groups;$bridge_tmpfiles;$helper;deb-systemd-helper update-state $unit$started"
    "present missing new postinst configure|$bridge_user;$bridge_groups;$bridge_tmpfiles;$helper;deb-systemd-helper update-state $unit$started"
    "present present enabled postinst configure 1.00-1|$bridge_groups;$bridge_tmpfiles;$helper;deb-systemd-helper enable $unit${started/start/restart}"
    "present present new postrm purge|deb-systemd-helper purge $unit;deb-systemd-helper unmask $unit;rm -f $database;rm -f $database-wal;rm -f $database-shm;rm -f $database-journal;rmdir /var/lib/brelon"
)
expect_calls run_bridge_script "${bridge_script_cases[@]}"

rm -rf "$unpack_root"
mkdir -p "$unpack_root"
for deb in "$door_deb" "$sim_deb" "$bridge_deb"; do
    dpkg-deb -x "$deb" "$unpack_root"
done

# The unit keeps the promises of the package's description and bridge.md, and its defaults are
# the ones the commented settings file shows.
unit_file=$unpack_root/${bridge_unit#./}
for line in User=brelon-bridge Restart=on-failure ProtectSystem=strict \
    ReadWritePaths=/var/lib/brelon EnvironmentFile=-${bridge_defaults#.} \
    Environment=DATABASE=$database Environment=LISTEN=127.0.0.1:3333; do
    grep -qxF -- "$line" "$unit_file" || fail "the unit lacks $line"
done
# The SDR dongle is a USB device of the group plugdev: neither may be hidden from the unit.
if grep -qE '^(PrivateDevices|PrivateUsers)=' "$unit_file"; then
    fail "the unit hides devices or groups from rtl_433"
fi
for name in DATABASE LISTEN OPTIONS SOURCE; do
    in_unit=$(sed -nE "s/^Environment=\"?$name=(.*[^\"])?\"?\$/\\1/p" "$unit_file")
    in_file=$(sed -nE "s/^#$name=\"?(.*[^\"])?\"?\$/\\1/p" "$unpack_root/$bridge_defaults" | tail -n 1)
    if [ "$in_unit" != "$in_file" ]; then
        fail "the unit's $name is '$in_unit', the settings file says '$in_file'"
    fi
done
if command -v systemd-analyze >/dev/null; then
    # systemd-analyze tells of unknown keys and bad values but exits 0: any word is a fault.
    verify_dir=$control_dir/verify
    mkdir -p "$verify_dir"
    sed "s#^ExecStart=/usr/bin/#ExecStart=$unpack_root/usr/bin/#" "$unit_file" >"$verify_dir/$unit"
    verified=$(systemd-analyze verify --man=no "$verify_dir/$unit" 2>&1 || echo "exit status $?")
    if [ -n "$verified" ]; then fail "systemd-analyze verify: $verified"; fi
else
    echo "check_package: systemd-analyze is not installed; the unit is not verified"
fi

# Each page renders without a warning, as lintian checks it.
for page in "$unpack_root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || echo "man failed")
    if [ -n "$warnings" ]; then fail "$(basename "$page"): $warnings"; fi
    # groff shows a stray control byte (a form feed where a \f font escape was meant) without a warning.
    if zcat "$page" | LC_ALL=C grep -qn $'[\x01-\x08\x0b-\x1f\x7f]'; then
        fail "$(basename "$page"): control bytes in the page source"
    fi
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
    # The bridge's: the group's nodes write their readings file beside the database.
    systemd-tmpfiles --create --root="$tmpfiles_root" \
        "$unpack_root/usr/lib/tmpfiles.d/brelon-station-bridge.conf"
    made=$(stat -c '%A %u %g' "$tmpfiles_root/var/lib/brelon" 2>&1 || true)
    if [ "$made" != "drwxrwsr-x 0 990" ]; then
        fail "brelon-station-bridge.conf made /var/lib/brelon as '$made', not drwxrwsr-x root brelon"
    fi
else
    echo "check_package: systemd-tmpfiles is not installed; the lock directory is not made"
fi

upstream_version=$(dpkg-deb -f "$sim_deb" Version)
upstream_version=${upstream_version%-*}
if [ "$("$unpack_root/usr/bin/station-sim" --version)" != "station-sim $upstream_version" ]; then
    fail "station-sim --version does not print the package's version $upstream_version"
fi
if [ "$("$unpack_root/usr/bin/station-bridge" --version)" != "station-bridge $upstream_version" ]; then
    fail "station-bridge --version does not print the package's version $upstream_version"
fi
if ! "$unpack_root/usr/bin/quilmar" --version | grep -q '^quilmar [0-9]'; then
    fail "quilmar --version prints no version"
fi

if command -v lintian >/dev/null; then
    # Root is usual here (CI); lintian only warns about it.
    report=$(lintian --tag-display-limit 0 "$door_deb" "$sim_deb" "$bridge_deb" 2>&1 |
        grep -v '^running with root privileges' || true)
    if [ -n "$report" ]; then echo "$report"; fi
    if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
else
    echo "check_package: lintian is not installed; skipped"
fi

[ "$failures" -eq 0 ] || { echo "check_package: $failures problems" >&2; exit 1; }
echo "check_package: $(basename "$door_deb"), $(basename "$sim_deb") and $(basename "$bridge_deb") hold what they promise"
