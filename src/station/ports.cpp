/*
 * Opens a line, then sets its carrier watch by role, even after a failed opening.
 */
#include "station/ports.h"

namespace brelon::station {

PortOpening open_port(SerialKit& kit, const PortSettings& settings, PortRole role) {
    PortOpening opening = kit.serial_open(settings, role);
    // Must follow serial_open, which itself resets the watch mode to 2.
    kit.serial_set_carrier_watch(role == PortRole::caller ? 2 : 0);
    return opening;
}

}  // namespace brelon::station
