#!/usr/bin/env bash
# Checks the Debian packages cpack made against what the README and the manual pages promise:
# each package's files, its control fields, manual pages that render without warnings,
# programs that run from the unpacked packages, the maintainer scripts run into a scratch root
# with stand-ins (the directories they make, what purging deletes), the log's rotation, the
# bridge's systemd unit, and lintian (when installed), pedantic, without errors or hardening
# tags.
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
    ./usr/lib/tmpfiles.d/brelon.conf ./etc/logrotate.d/brelon "${examples[@]}"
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
    "$bridge_unit" '!./usr/lib/tmpfiles.d/brelon-station-bridge.conf' "$bridge_defaults"

for deb in "$door_deb" "$sim_deb" "$bridge_deb"; do
    for field in Maintainer Section Priority Depends Description; do
        if [ -z "$(dpkg-deb -f "$deb" "$field")" ]; then
            fail "$(basename "$deb") has no $field field"
        fi
    done
    if ! grep -q 'libc6' <<<"$(dpkg-deb -f "$deb" Depends)"; then
        fail "$(basename "$deb"): Depends does not name libc6, so dpkg-shlibdeps did not run"
    fi
done

# The door's description names every drop file the door reads (its table of drop files).
drop_files=$(sed -nE 's/^ *\{"([A-Z0-9]+[.][A-Z]+)", .*/\1/p' "$root/src/door/drop_file.cpp")
[ -n "$drop_files" ] || fail "no drop file names found in src/door/drop_file.cpp"
# A field is read whole before it is searched: grep -q leaves at its first match, and under
# pipefail the writer it left behind would fail the pipe when it is still writing.
door_description=$(dpkg-deb -f "$door_deb" Description)
for name in $drop_files; do
    if ! grep -qF "$name" <<<"$door_description"; then
        fail "brelon: the description does not name the drop file $name"
    fi
done

for deb in "$door_deb" "$bridge_deb"; do
    if ! grep -q '^adduser,' <<<"$(dpkg-deb -f "$deb" Depends)"; then
        fail "$(basename "$deb"): Depends does not name adduser, which the postinst runs"
    fi
done
if ! grep -q 'libsqlite3-0' <<<"$(dpkg-deb -f "$bridge_deb" Depends)"; then
    fail "brelon-station-bridge: Depends does not name libsqlite3-0, which the bridge links"
fi
if grep -q 'libtelnet' <<<"$(dpkg-deb -f "$bridge_deb" Depends)"; then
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

# The maintainer scripts run as dpkg runs them for a chrootless install: into a scratch root
# ($DPKG_ROOT) that holds the unpacked packages and a user database of its own, with stand-ins
# for the commands that would change this machine's users and services. Each stand-in records
# its call; addgroup adds the group to the scratch root's database, which the stand-in getent
# reads; systemd-tmpfiles runs for real within the scratch root after recording its call.
# Making files root's and the group's takes root.
control_dir=$(mktemp -d)
trap 'rm -rf "$control_dir"' EXIT
dpkg-deb -e "$door_deb" "$control_dir/door"
dpkg-deb -e "$bridge_deb" "$control_dir/bridge"
if [ "$(cat "$control_dir/door/conffiles")" != /etc/logrotate.d/brelon ]; then
    fail "brelon: conffiles does not list just /etc/logrotate.d/brelon"
fi
if [ "$(cat "$control_dir/bridge/conffiles")" != "${bridge_defaults#.}" ]; then
    fail "brelon-station-bridge: conffiles does not list just ${bridge_defaults#.}"
fi
target=$control_dir/target
stubs=$control_dir/stubs
real_tmpfiles=$(command -v systemd-tmpfiles || true)

# A fresh scratch root holding the packages named after $1: the group brelon is in its
# database when $1 is "present", not when "missing".
fresh_target() {
    local group=$1 package
    shift
    rm -rf "$target"
    mkdir -p "$target/etc"
    printf 'root:x:0:\n' >"$target/etc/group"
    if [ "$group" = present ]; then echo 'brelon:x:990:' >>"$target/etc/group"; fi
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$target/etc/passwd"
    for package in "$@"; do dpkg-deb -x "$package" "$target"; done
}

# Writes the stand-ins. $1: the user brelon-bridge, "missing" or "present"; $2: the bridge's
# unit, "enabled" before (an upgrade) or "new"; $3: the other package of the two, as dpkg-query
# tells it: "installed", "config-files" (removed, its purge still due) or "gone"; $4:
# "tmpfiles" or "none" (systemd-tmpfiles is not installed).
write_stubs() {
    local user=$1 enabled=$2 other=$3 tmpfiles=$4 command
    rm -rf "$stubs"
    mkdir -p "$stubs"
    for command in mkdir chown chmod cut rm grep; do ln -s "$(command -v $command)" "$stubs/"; done
    for command in addgroup adduser deb-systemd-invoke systemctl; do
        printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$command" >"$stubs/$command"
    done
    cat >>"$stubs/addgroup" <<'STUB'
[ "$*" != "--system brelon" ] || echo 'brelon:x:990:' >>"$DPKG_ROOT/etc/group"
STUB
    printf '#!/bin/sh\necho "deb-systemd-helper $*" >>"$CALLS"\n[ "$2" != was-enabled ] || [ %s = enabled ]\n' \
        "$enabled" >"$stubs/deb-systemd-helper"
    cat >"$stubs/getent" <<STUB
#!/bin/sh
case "\$1 \$2" in
"group brelon") grep '^brelon:' "\$DPKG_ROOT/etc/group" ;;
"passwd brelon-bridge") [ $user = present ] ;;
*) exit 2 ;;
esac
STUB
    printf '#!/bin/sh\n[ %s != gone ] && echo %s\n' "$other" "$other" >"$stubs/dpkg-query"
    printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-statoverride"
    if [ "$tmpfiles" = tmpfiles ]; then
        printf '#!/bin/sh\necho "systemd-tmpfiles $*" >>"$CALLS"\n' >"$stubs/systemd-tmpfiles"
        if [ -n "$real_tmpfiles" ]; then echo "exec $real_tmpfiles \"\$@\"" >>"$stubs/systemd-tmpfiles"; fi
    fi
    chmod +x "$stubs"/*
}

# Runs the maintainer script $2 of package $1 ("door" or "bridge") with the arguments that
# follow, in the scratch root, and prints the calls recorded, joined by ; (the scratch root
# shown as ROOT).
run_script() {
    local package=$1 script=$2
    shift 2
    : >"$control_dir/calls"
    if ! CALLS=$control_dir/calls DPKG_ROOT=$target PATH=$stubs "$control_dir/$package/$script" "$@"; then
        fail "$package's $script $* failed"
    fi
    sed "s#$target#ROOT#g" "$control_dir/calls" | paste -sd ';'
}

# The calls of one run in a fresh scratch root. Words: the group (as fresh_target), the stand-ins'
# four words (as write_stubs), the package and its script with its arguments.
run_fresh() {
    fresh_target "$1" "$door_deb" "$bridge_deb"
    write_stubs "$2" "$3" "$4" "$5"
    run_script "${@:6}"
}

# Fails unless the scratch root holds each path given as PATH (a file) or PATH=MODE (a
# directory of root and the group brelon, mode as ls shows it), and not those given as !PATH.
expect_tree() {
    local step=$1 wanted path made
    shift
    for wanted in "$@"; do
        path=${wanted%%=*}
        if [[ $wanted == !* ]]; then
            if [ -e "$target/${wanted#!}" ]; then fail "$step: ${wanted#!} is still there"; fi
        elif [[ $wanted == *=* ]]; then
            made=$(stat -c '%A %u %g' "$target/$path" 2>&1 || true)
            if [ "$made" != "${wanted#*=} 0 990" ]; then fail "$step: $path is '$made', not '${wanted#*=} 0 990'"; fi
        elif [ ! -f "$target/$path" ]; then
            fail "$step: $path is gone"
        fi
    done
}

# What the doors and the bridge leave behind: the log and its rotations, the readings file and
# a temporary one of a write cut short, the queue's files, the bridge's database.
leave_files() {
    local path
    for path in var/log/brelon/brelon.log var/log/brelon/brelon.log.2.gz \
        var/lib/brelon/readings.json var/lib/brelon/.readings.json.0badf00d \
        run/lock/brelon/brelon-dev-4-64 var/lib/brelon/station-bridge.sqlite \
        var/lib/brelon/station-bridge.sqlite-wal; do
        if [ -d "$target/${path%/*}" ]; then : >"$target/$path"; fi
    done
}

unit=brelon-station-bridge.service
database=/var/lib/brelon/station-bridge.sqlite
started=""
if [ -d /run/systemd/system ]; then
    started=";systemctl --system daemon-reload;deb-systemd-invoke start $unit"
fi
door_tmpfiles="systemd-tmpfiles --create --root=ROOT brelon.conf"
bridge_user="adduser --system --group --no-create-home --home /nonexistent --gecos brelon station bridge brelon-bridge"
bridge_groups="adduser --quiet brelon-bridge plugdev;adduser --quiet brelon-bridge brelon"
helper="deb-systemd-helper unmask $unit;deb-systemd-helper --quiet was-enabled $unit"
# Nothing removes the group or the user: Debian leaves system groups and users.
script_cases=(
    "missing - new gone tmpfiles door postinst configure|addgroup --system brelon;$door_tmpfiles"
    "present - new gone tmpfiles door postinst configure|$door_tmpfiles"
    "missing - new gone none door postinst configure|addgroup --system brelon"
    "present - new gone tmpfiles door postrm purge|"
    "present - new gone tmpfiles door postrm remove|"
    "missing missing new gone tmpfiles bridge postinst configure|addgroup --system brelon;$bridge_user;$bridge_groups;$helper;deb-systemd-helper update-state $unit$started"
    "present missing new gone tmpfiles bridge postinst configure|$bridge_user;$bridge_groups;$helper;deb-systemd-helper update-state $unit$started"
    "present present enabled gone tmpfiles bridge postinst configure 1.00-1|$bridge_groups;$helper;deb-systemd-helper enable $unit${started/start/restart}"
    "present present new gone tmpfiles bridge postrm purge|deb-systemd-helper purge $unit;deb-systemd-helper unmask $unit"
)
lock=run/lock/brelon=drwxrws---
if [ -z "$real_tmpfiles" ]; then
    echo "check_package: systemd-tmpfiles is not installed; the lock directory is not made"
    lock=!run/lock/brelon
fi
if [ "$(id -u)" -eq 0 ]; then
    expect_calls run_fresh "${script_cases[@]}"

    # The door alone: configure makes the directories; an upgrade keeps what is in them and
    # sets the mode the bridge's package once gave the state directory right; purge deletes
    # all three and leaves the group.
    fresh_target missing "$door_deb"
    write_stubs missing new gone tmpfiles
    run_script door postinst configure >/dev/null
    expect_tree "door configured" var/log/brelon=drwxrws--- var/lib/brelon=drwxrws--- "$lock"
    leave_files
    chmod 2775 "$target/var/lib/brelon"
    run_script door postinst configure 1.01-1 >/dev/null
    expect_tree "door upgraded" var/lib/brelon=drwxrws--- var/lib/brelon/readings.json \
        var/log/brelon/brelon.log
    run_script door postrm purge >/dev/null
    expect_tree "door purged" !var/log/brelon !var/lib/brelon !run/lock/brelon
    grep -qx 'brelon:x:990:' "$target/etc/group" || fail "door purged: the group brelon is gone"

    # Both packages share the state directory: whichever is purged first deletes only its own
    # files there, the other deletes the directory when it is purged in turn.
    for first in door bridge; do
        fresh_target missing "$door_deb" "$bridge_deb"
        write_stubs missing new installed tmpfiles
        run_script bridge postinst configure >/dev/null
        expect_tree "bridge configured" var/lib/brelon=drwxrws--- !var/log/brelon
        run_script door postinst configure >/dev/null
        expect_tree "both configured" var/lib/brelon=drwxrws--- var/log/brelon=drwxrws---
        leave_files
        if [ "$first" = door ]; then
            # The bridge removed but not purged: its database stays until its own purge.
            write_stubs missing new config-files tmpfiles
            run_script door postrm purge >/dev/null
            expect_tree "door purged before the bridge" var/lib/brelon=drwxrws--- \
                var/lib/brelon/station-bridge.sqlite var/lib/brelon/station-bridge.sqlite-wal \
                !var/lib/brelon/readings.json !var/lib/brelon/.readings.json.0badf00d \
                !var/log/brelon !run/lock/brelon
            second=bridge
        else
            run_script bridge postrm purge >/dev/null
            expect_tree "bridge purged before the door" var/lib/brelon=drwxrws--- \
                var/lib/brelon/readings.json !var/lib/brelon/station-bridge.sqlite \
                !var/lib/brelon/station-bridge.sqlite-wal var/log/brelon/brelon.log
            second=door
        fi
        write_stubs missing new gone tmpfiles
        run_script "$second" postrm purge >/dev/null
        expect_tree "$second purged after the $first" !var/lib/brelon !var/log/brelon
    done
else
    echo "check_package: not root; the maintainer scripts are not run"
fi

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

# The log's rotation, read by logrotate as cron would run it and then run for real on a log in
# a folder like the package's: the group brelon must be known to logrotate, so it runs in a
# mount namespace of its own where a copy of /etc/group names the group.
if ! command -v logrotate >/dev/null; then
    echo "check_package: logrotate is not installed; the log's rotation is not checked"
elif [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "check_package: no mount namespace (not root?); the log's rotation is not checked"
else
    rotation=$control_dir/rotation
    mkdir -p "$rotation/log"
    { grep -v '^brelon:' /etc/group; echo 'brelon:x:990:'; } >"$rotation/group"
    chown 0:990 "$rotation/log"
    chmod 2770 "$rotation/log"
    echo "a line" >"$rotation/log/brelon.log"
    sed "s#/var/log/brelon/#$rotation/log/#" "$unpack_root/etc/logrotate.d/brelon" >"$rotation/brelon"
    rotated=$(unshare --mount sh -c 'mount --bind "$1/group" /etc/group &&
        logrotate -d --state "$1/state" "$2" && logrotate -f --state "$1/state" "$1/brelon"' \
        sh "$rotation" "$unpack_root/etc/logrotate.d/brelon" 2>&1) ||
        fail "logrotate: $rotated"
    if grep -q '^error:' <<<"$rotated"; then fail "logrotate: $rotated"; fi
    made=$(stat -c '%a %u %g %s' "$rotation/log/brelon.log" 2>&1 || true)
    if [ "$made" != "660 0 990 0" ] || [ ! -f "$rotation/log/brelon.log.1" ]; then
        fail "logrotate made brelon.log '$made' (not 660 root brelon, empty) or no brelon.log.1"
    fi
fi

# Every program prints the package's upstream version.
upstream_version=$(dpkg-deb -f "$sim_deb" Version)
upstream_version=${upstream_version%-*}
for program in brelon quilmar station-sim station-bridge; do
    printed=$("$unpack_root/usr/bin/$program" --version 2>&1 || true)
    if [ "$printed" != "$program $upstream_version" ]; then
        fail "$program --version prints '$printed', not the package's version $upstream_version"
    fi
done

# lintian, pedantic, with its informational tags and their explanations: no error, and no
# hardening tag (the build applies dpkg-buildflags' hardening itself). Other tags are shown for
# the reader.
if command -v lintian >/dev/null; then
    # Root is usual here (CI); lintian only warns about it.
    report=$(lintian --info --display-info --pedantic --tag-display-limit 0 "$door_deb" "$sim_deb" "$bridge_deb" 2>&1 |
        grep -v '^running with root privileges' || true)
    if [ -n "$report" ]; then echo "$report"; fi
    if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
    if grep -q '^[A-Z]: [^ ]*: hardening-' <<<"$report"; then fail "lintian reports missing hardening"; fi
else
    echo "check_package: lintian is not installed; skipped"
fi

[ "$failures" -eq 0 ] || { echo "check_package: $failures problems" >&2; exit 1; }
echo "check_package: $(basename "$door_deb"), $(basename "$sim_deb") and $(basename "$bridge_deb") hold what they promise"
