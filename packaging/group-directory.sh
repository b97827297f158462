# The number of the system group brelon, made when missing. The group is the running system's:
# addgroup knows no other root.
brelon_group_id() {
    if ! getent group brelon >/dev/null; then
        addgroup --system brelon >&2
    fi
    getent group brelon | cut -d: -f3
}

# Makes the directory $1 of the system dpkg installs into ($DPKG_ROOT) when it is missing and
# gives it to root and the group number $2, mode 2770: the group's programs write there, the
# files they make belong to the group (setgid), and other users are kept out. An owner or mode
# the sysop set with dpkg-statoverride stays.
make_group_directory() {
    mkdir -p "$DPKG_ROOT$1"
    if ! dpkg-statoverride --list "$1" >/dev/null 2>&1; then
        chown "0:$2" "$DPKG_ROOT$1"
        chmod 2770 "$DPKG_ROOT$1"
    fi
}
