# Installs the Debian packages a step needs when they are missing (sourced by the scripts).
# Usage: need_packages PACKAGE...
need_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing ${missing[*]} ..."
        apt-get update -qq >/dev/null &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
            { echo "apt-get could not install: ${missing[*]}" >&2; exit 1; }
    else
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

build_packages=(cmake g++ make pkg-config libmosquitto-dev nlohmann-json3-dev libtelnet-dev
                libsqlite3-dev)
# dpkg-dev: dpkg-shlibdeps computes the packages' dependencies; lintian checks the packages;
# man-db renders the manual pages to check them; logrotate reads the door's log rotation;
# socat and script (bsdutils) run the guide's recipes.
test_packages=(libgtest-dev libgmock-dev libvterm-dev ser2net mosquitto inetutils-telnet socat
               dpkg-dev lintian man-db logrotate rtl-433)

# Configures and builds the tree into the folder $1 with the CMake options that follow.
configure_and_build() {
    local dir=$1
    shift
    local generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$root" -B "$dir" "${generator[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}
