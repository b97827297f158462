// The door's query sequence: the 44 commands sent to the weather station while its port is
// open, and what is kept of the answers for the report.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "readings/station_readings.h"
#include "station/exchange.h"
#include "station/server_word.h"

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

// Keeps what `step` keeps of `reply` in `readings`, control bytes made '?'.
void keep_reply(const QueryStep& step, std::string_view reply, readings::StationReadings& readings);

// Why a station could not answer; none while it answers.
enum class StationTrouble {
    none,
    not_opened,       // its port could not be opened, or the wait for it ran out
    connection_lost,  // its line closed, and could not be made again within the bound
    unanswered,       // unanswered_bound commands in a row got not one byte
    session_bound,    // the station session reached its own time bound
    device_dead,      // its serial server closed the line saying it cannot reach the device
    held_elsewhere,   // its serial server stayed busy with another connection past the bound
};

// After this many unanswered commands in a row the station is not answering.
inline constexpr int unanswered_bound = 4;
// The station session's own bound, in read cycles (a minute at the default cycle).
inline constexpr int session_cycles_bound = 120;

struct QueryOutcome {
    int asked = 0;
    int answered = 0;   // any byte is an answer, as the rules for not answering count
    int with_form = 0;  // asked commands whose reply has a fixed form (readings/reply_forms.h)
    int in_form = 0;    // of those, the replies that had it
    bool kept_in_form = true;  // every reply kept, the station date's included, had its form
    std::string_view first_out_of_form;  // the command of the first reply without its form
    StationTrouble trouble = StationTrouble::none;
    // With connection_lost: what the line said before it closed, when the station had answered
    // nothing else on it (a serial server's own line).
    ServerWord server;
    bool not_answering() const { return trouble != StationTrouble::none; }
};

// Drains the station input, then sends each command of query_steps in order, keeps its
// reply as the step says, control bytes made '?', and counts the replies that had their form. Stops
// at once, without further waits, when the station is not answering: unanswered_bound commands in a
// row unanswered, or session_cycles_bound read cycles since the query began; and when the line
// closes (connection_lost: what was gathered on it is not to be trusted; a line that brought no
// more than one line of text gives that text as the server's word). Raises EndRequested.
QueryOutcome query_station(StationExchange& exchange, ExchangeState& state,
                           readings::StationReadings& readings);

}  // namespace brelon::station
