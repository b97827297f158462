# Whether dpkg still knows the package $1: installed, or removed with its purge still due.
package_known() {
    status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
    [ -n "$status" ] && [ "$status" != not-installed ]
}
