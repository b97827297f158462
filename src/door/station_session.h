// The station session of the door: the caller's line is closed while the weather station is
// queried on its own line, then opened again for the report.
#pragma once

namespace brelon::door {

class Session;

// Closes the door port, opens the station port, queries the station, closes it and opens the
// door port again. A refused FOSSIL station port sets station_fossil_failed and returns at
// once with the door port left closed; the caller then takes the fatal ending.
void run_station_session(Session& session);

}  // namespace brelon::door
