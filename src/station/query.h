// The door's query sequence: the 44 commands sent to the weather station while its port is
// open, and what is kept of the answers for the report.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "station/exchange.h"
#include "station/station_readings.h"

namespace brelon::station {

enum class Kept { nothing, station_date, reply };

struct QueryStep {
    std::string_view command;  // sent exactly so, case included
    Kept kept;
};

inline constexpr std::array<QueryStep, 44> query_steps = {{
    {"ATRT", Kept::nothing},  {"ATEC", Kept::nothing},  {"ATLC", Kept::nothing},
    {"ATVD/", Kept::nothing}, {"ATVT:", Kept::nothing}, {"ATRD", Kept::station_date},
    {"ATRT", Kept::reply},    {"ATRA", Kept::reply},    {"ATRB", Kept::reply},
    {"ATRBH", Kept::reply},   {"ATRBL", Kept::reply},   {"ATRBR", Kept::reply},
    {"ATRBr", Kept::reply},   {"ATRHO", Kept::reply},   {"ATRHOH", Kept::reply},
    {"ATRHOL", Kept::reply},  {"ATRHOR", Kept::reply},  {"ATRHOr", Kept::reply},
    {"ATRHI", Kept::reply},   {"ATRHIH", Kept::reply},  {"ATRHIL", Kept::reply},
    {"ATRHIR", Kept::reply},  {"ATRHIr", Kept::reply},  {"ATRR", Kept::reply},
    {"ATRRR", Kept::reply},   {"ATRRI", Kept::reply},   {"ATRTO", Kept::reply},
    {"ATRTOH", Kept::reply},  {"ATRTOL", Kept::reply},  {"ATRTOR", Kept::reply},
    {"ATRTOr", Kept::reply},  {"ATRTI", Kept::reply},   {"ATRTIH", Kept::reply},
    {"ATRTIL", Kept::reply},  {"ATRTIR", Kept::reply},  {"ATRTIr", Kept::reply},
    {"ATRWA", Kept::reply},   {"ATRWAH", Kept::reply},  {"ATRWAL", Kept::reply},
    {"ATRWCA", Kept::reply},  {"ATRWCG", Kept::reply},  {"ATRWG", Kept::reply},
    {"ATRWGH", Kept::reply},  {"ATRWGL", Kept::reply},
}};

// The station date from the "ATRD" reply: its characters 4 to 8, "/", its characters 1 and 2
// (characters past the end are missing: an empty reply gives "/"). '95/07/14' gives '07/14/95'.
std::string station_date_from(std::string_view reply);

// Drains the station input, then sends each command of query_steps in order and keeps its
// reply as the step says, unvalidated. Raises EndRequested.
void query_station(StationExchange& exchange, ExchangeState& state, StationReadings& readings);

}  // namespace brelon::station
