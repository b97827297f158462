// The station session of the door: the caller's line is closed while the weather station is
// queried on its own line, then opened again for the report.
#pragma once

namespace brelon::door {

class Session;
class SharedReadings;

// Closes the door port, opens the station port, queries the station, closes it and opens the
// door port again. A refused FOSSIL station port sets station_fossil_failed and returns at
// once with the door port closed and set aside; the caller then takes the fatal ending.
// With `shared`, the node's readings store is looked at again once the station's line is open,
// so that readings another node kept while this one waited its turn are shown without asking
// the station; and a query in which every command was answered is kept there before the
// station passes to the next node, which therefore finds it.
void run_station_session(Session& session, SharedReadings* shared = nullptr);

// Ends a station session: closes the station's line and, with `reopen_door_port`, opens the
// caller's line again with the settings set aside. Nothing when no station session holds the
// kit, so an ending can call it whatever step failed.
void end_station_session(Session& session, bool reopen_door_port);

}  // namespace brelon::door
