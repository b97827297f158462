#!/bin/sh
# BRELON_CHARSET cp437, not stdio-door.sh's utf-8: DOOR32.SYS callers use CP437 BBS terminals.
# (BBS terminal programs, which draw code page 437's boxes themselves.)
#
# brelon for a BBS that writes DOOR32.SYS and hands the door its caller's socket: comm
# type 2 (telnet) on line 1 of the file and the socket's descriptor on line 2, which the
# BBS leaves open for the door. The BBS runs it with the drop file's path:
#   door32-socket.sh /var/lib/bbs/node3/DOOR32.SYS
# (or with NODE_DIR set to the directory that holds DOOR32.SYS and BRELON.CFG).
set -eu
drop_file="${1:-${NODE_DIR:-.}/DOOR32.SYS}"
cd "$(dirname -- "$drop_file")"

# The caller's line comes from the drop file; the station is COM2 (WXPORT=2 in
# BRELON.CFG), here on this machine's port 3333: the brelon-station-bridge service
# (bridge.md) or a station behind ser2net (ser2net.yaml).
export BRELON_COM2="${BRELON_COM2:-tcp:127.0.0.1:3333}"
# utf-8 instead when the callers' terminals read UTF-8.
export BRELON_CHARSET="${BRELON_CHARSET:-cp437}"
exec "${BRELON:-/usr/bin/brelon}" "$(basename -- "$drop_file")"
