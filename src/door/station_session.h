// The station session of the door: the caller's line is set aside, open and watched for the
// caller leaving, while the weather station is queried on its own line, then taken back for
// the report.
#pragma once

#include "station/serial_kit.h"

namespace brelon::door {

class Session;
class SharedReadings;

// Sets the caller's line aside (open, its modes as they are), opens the station port, queries
// the station, closes it and takes the caller's line back. A caller who leaves meanwhile ends
// the wait in progress with EndRequested, and the station is given up at once. Answers how the
// station port's first opening went: a port the FOSSIL driver refused returns at once with the
// caller's line still set aside, for the fatal ending; a dead line is a station not answering. With
// `shared`, the node's readings store is looked at again once the station's line is open, so that
// readings another node kept while this one waited its turn are shown without asking the station;
// and a query in which every command was answered, each kept reply in its form, is kept there
// before the station passes to the next node, which therefore finds it.
station::OpeningResult run_station_session(Session& session, SharedReadings* shared = nullptr);

// Ends a station session: closes the station's line and, with `reopen_door_port`, takes the
// caller's line back when it was set aside (else closes it). Nothing when no station session holds
// the kit, so an ending can call it whatever step failed.
void end_station_session(Session& session, bool reopen_door_port);

}  // namespace brelon::door
