// The station session of the door: the caller's line is closed while the weather station is
// queried on its own line, then opened again for the report.
#pragma once

#include <string>

namespace brelon::door {

class Session;

// Closes the door port, opens the station port, queries the station, closes it and opens the
// door port again. A refused FOSSIL station port sets station_fossil_failed and returns at
// once with the door port closed and set aside; the caller then takes the fatal ending.
void run_station_session(Session& session);

// Ends a station session: closes the station's line and, with `reopen_door_port`, opens the
// caller's line again with the settings set aside. Nothing when no station session holds the
// kit, so an ending can call it whatever step failed.
void end_station_session(Session& session, bool reopen_door_port);

// Closes the caller's line when a door port above 0 is open; the port number becomes 0.
void close_door_port(Session& session);

// Shows on the local console what the kit held for the operator (a door port it could not
// open): after the status area is drawn, since drawing it clears the screen.
void show_operator_notices(Session& session);

// Opens the caller's line with the session's door port settings; a refused FOSSIL port sets
// door_fossil_failed and the door port number 0. While a port above 0 is open, the caller
// hanging up raises the carrier-loss event.
void open_door_port(Session& session);

}  // namespace brelon::door
