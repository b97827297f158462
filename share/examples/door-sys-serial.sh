#!/bin/sh
# brelon for a BBS that answers its callers on a serial line (a modem) and writes DOOR.SYS.
# From the BBS's door menu:
#   door-sys-serial.sh /var/lib/bbs/node1
# (or with NODE_DIR set): the directory where the BBS wrote DOOR.SYS and BRELON.CFG is kept.
set -eu
cd "${1:-${NODE_DIR:-.}}"

# The caller is COM1, IRQ 4: the node's serial port, which the BBS holds open. A BBS with
# several nodes can pass each node's line in BRELON_COM1.
export WCPORTID=1 WCIRQID=4
export BRELON_COM1="${BRELON_COM1:-/dev/ttyS1}"
# The station is COM2 (WXPORT=2 in BRELON.CFG): a USB adapter, by the name that stays the
# same when it is plugged in again. Its user needs the dialout group.
export BRELON_COM2="${BRELON_COM2:-/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0}"
exec "${BRELON:-/usr/bin/brelon}"
