#!/bin/sh
# BRELON_CHARSET utf-8, not door32-socket.sh's cp437: a Unix BBS's callers have UTF-8 terminals.
# (They come through ssh or telnet to a terminal of today.)
#
# brelon for a BBS that hands the door its caller on standard input and output (a Unix BBS
# serving telnet or ssh callers on a pty). The BBS runs it in the node's directory, or as
#   stdio-door.sh /var/lib/bbs/node1
# where it wrote DOOR.SYS (or CALLINFO.BBS) and where BRELON.CFG is kept.
set -eu
cd "${1:-${NODE_DIR:-.}}"

# The caller is COM1, on standard input and output; the local console is then off
# (BRELON_CONSOLE can name a terminal or a file for it).
export WCPORTID=1 WCIRQID=4
export BRELON_COM1=stdio
# The station is COM2 (WXPORT=2 in BRELON.CFG), here on this machine's port 3333: the
# brelon-station-bridge service (bridge.md) or a station behind ser2net (ser2net.yaml).
export BRELON_COM2="${BRELON_COM2:-tcp:127.0.0.1:3333}"
# cp437 instead for a BBS that converts for its callers.
export BRELON_CHARSET="${BRELON_CHARSET:-utf-8}"
exec "${BRELON:-/usr/bin/brelon}"
