// Opening the two lines the programs use one after the other: the caller's line (the door
// port), whose carrier is watched, and the weather station's line, whose carrier is ignored.
#pragma once

#include "station/port_settings.h"
#include "station/serial_kit.h"

namespace brelon::station {

// Opens `settings` on the kit in `role`: the caller's line with carrier watch 2, the station's
// line (locked against other sessions) with carrier watch 0. The answer says whether the line
// is open, dead or refused by the FOSSIL driver.
PortOpening open_port(SerialKit& kit, const PortSettings& settings, PortRole role);

}  // namespace brelon::station
