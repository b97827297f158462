#!/bin/sh
# brelon for a BBS that writes CALLINFO.BBS, its caller on a serial line: line 28 of the
# file says REMOTE (LOCAL for the sysop at the console) and line 29 the port, COM1.
# From the BBS's door menu:
#   callinfo-serial.sh /var/lib/bbs/node2
# (or with NODE_DIR set). A DOOR.SYS left in that directory would be read first: keep
# only the file this BBS writes there.
set -eu
cd "${1:-${NODE_DIR:-.}}"

# The caller is COM1, IRQ 4, on this node's serial port.
export WCPORTID=1 WCIRQID=4
export BRELON_COM1="${BRELON_COM1:-/dev/ttyS0}"
# The station is COM2 (WXPORT=2 in BRELON.CFG), shared with other machines on port 3333
# through ser2net (see ser2net.yaml) or station-bridge listening on the network
# (bridge.md); the nodes take turns on it.
export BRELON_COM2="${BRELON_COM2:-tcp:weather.lan:3333}"
exec "${BRELON:-/usr/bin/brelon}"
