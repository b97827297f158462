// Opening the two lines the programs use one after the other: the caller's line (the door
// port), whose carrier is watched, and the weather station's line, whose carrier is ignored.
#pragma once

#include "station/port_settings.h"
#include "station/serial_kit.h"

namespace brelon::station {

// Opens the caller's line with `door_port` (its irq_or_status is the in-out word). A FOSSIL
// driver that refuses it sets `door_fossil_failed` and the port number 0. Carrier watch 2;
// with a port number above 0 the carrier-loss handler is armed.
void open_door_port(SerialKit& kit, PortSettings& door_port, bool& door_fossil_failed);

// Opens the station's line with `station_port`, locked against other sessions. A refused
// FOSSIL port sets `station_fossil_failed` and the port number 0. Carrier watch 0.
void open_station_port(SerialKit& kit, PortSettings& station_port, bool& station_fossil_failed);

// Closes the caller's line when its port number is above 0; the number becomes 0.
void close_door_port(SerialKit& kit, PortSettings& door_port);

}  // namespace brelon::station
