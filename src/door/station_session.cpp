#include "door/station_session.h"

#include <chrono>
#include <utility>

#include "door/door_port.h"
#include "door/session.h"
#include "door/shared_readings.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"

namespace brelon::door {

namespace {

// A station whose line closes under the query is connected again for this long, a try after
// each pause.
constexpr int station_reconnect_bound_ms = 30000;
constexpr int station_reconnect_pause_ms = 500;

// Readings another node kept while this one waited for the station, put in the session.
bool take_readings_kept_meanwhile(Session& s, SharedReadings* shared) {
    if (shared == nullptr) {
        return false;
    }
    std::optional<store::StoredReadings> kept =
        shared->fresh_again(std::chrono::system_clock::now());
    if (!kept) {
        return false;
    }
    s.readings = kept->readings;
    s.stored_readings_taken = kept->taken;
    s.station_outcome = {};
    return true;
}

bool every_command_answered(const station::QueryOutcome& outcome) {
    return !outcome.not_answering() && outcome.answered == outcome.asked &&
           outcome.asked == static_cast<int>(station::query_steps.size());
}

}  // namespace

void run_station_session(Session& s, SharedReadings* shared) {
    station::SerialKit& kit = s.kit;
    s.door_port_set_aside = s.door_port;
    kit.serial_close_keeping_line_up();  // the caller's line, not hung up; nothing when local
    s.door_port.port = 0;
    station::open_station_port(kit, s.config.station_port, s.flags.station_fossil_failed);
    if (s.flags.station_fossil_failed) {
        return;  // the fatal ending follows; the caller's line stays closed
    }
    if (kit.line_dead()) {
        s.station_outcome.trouble = station::StationTrouble::not_opened;  // the kit said why
        end_station_session(s, true);
        return;
    }
    if (take_readings_kept_meanwhile(s, shared)) {
        end_station_session(s, true);
        return;
    }
    // The exchange's station character is the one get_key leaves its keys in.
    station::ExchangeState state;
    state.station_character = s.station_character;
    platform::Platform& p = s.platform;
    station::StationExchange exchange({.line = kit,
                                       .station_port = s.config.station_port,
                                       .console = p.console,
                                       .keyboard = p.keyboard,
                                       .clock = p.clock,
                                       .end_request = p.end_request,
                                       .cycle_ms = kit.reply_wait_ms()},
                                      state);
    // A line that closes under the query (a serial server that is busy, or that cut the
    // connection) gave nothing to trust: connect again and start over, within the bound.
    const int64_t give_up_at = p.clock.monotonic_ms() + station_reconnect_bound_ms;
    for (;;) {
        s.readings = {};
        s.station_outcome = station::query_station(exchange, state, s.readings);
        if (s.station_outcome.trouble != station::StationTrouble::connection_lost) {
            break;
        }
        s.readings = {};
        const int wake[] = {p.end_request.descriptor()};
        p.console.flush();
        p.clock.wait_for_input(wake, station_reconnect_pause_ms);
        platform::check_end_request(p.end_request);
        if (p.clock.monotonic_ms() >= give_up_at) {
            break;
        }
        station::open_station_port(kit, s.config.station_port, s.flags.station_fossil_failed);
        if (s.flags.station_fossil_failed || kit.line_dead()) {
            s.station_outcome.trouble = station::StationTrouble::not_opened;
            s.flags.station_fossil_failed = false;  // refused again: not answering, not fatal
            break;
        }
        if (take_readings_kept_meanwhile(s, shared)) {
            break;
        }
    }
    if (shared != nullptr && every_command_answered(s.station_outcome)) {
        shared->keep(s.readings, std::chrono::system_clock::now());
    }
    s.station_character = state.station_character;
    end_station_session(s, true);
}

void end_station_session(Session& s, bool reopen_door_port) {
    if (!s.door_port_set_aside) {
        return;
    }
    const station::PortSettings door_port = *std::exchange(s.door_port_set_aside, std::nullopt);
    s.kit.serial_close();  // the station's line
    if (reopen_door_port) {
        s.door_port = door_port;
        open_door_port(s);
        show_operator_notices(s);  // the caller's line may have gone while it was closed
    }
}

}  // namespace brelon::door
