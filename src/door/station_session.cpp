#include "door/station_session.h"

#include "door/session.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"

namespace brelon::door {

namespace {

// A station whose line closes under the query is connected again for this long, a try after
// each pause.
constexpr int station_reconnect_bound_ms = 30000;
constexpr int station_reconnect_pause_ms = 500;

}  // namespace

void run_station_session(Session& s) {
    if (s.kit == nullptr) {
        return;
    }
    station::SerialKit& kit = *s.kit;
    kit.serial_close();  // the caller's line; nothing in a local session
    station::open_station_port(kit, s.config.station_port, s.flags.station_fossil_failed);
    if (s.flags.station_fossil_failed) {
        return;  // the fatal ending follows; the caller's line stays closed
    }
    if (kit.line_dead()) {
        s.station_outcome.trouble = station::StationTrouble::not_opened;  // the kit said why
        kit.serial_close();
        open_door_port(s);
        show_operator_notices(s);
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
    }
    s.station_character = state.station_character;
    kit.serial_close();
    open_door_port(s);
    show_operator_notices(s);  // the caller's line may have gone while it was closed
}

void open_door_port(Session& s) {
    if (s.kit != nullptr) {
        station::open_door_port(*s.kit, s.door_port, s.flags.door_fossil_failed);
    }
}

void close_door_port(Session& s) {
    if (s.kit != nullptr) {
        station::close_door_port(*s.kit, s.door_port);
    }
    s.door_port.port = 0;
}

std::string kit_identification(Session& s) {
    return s.kit != nullptr ? s.kit->serial_identification() : std::string();
}

void show_operator_notices(Session& s) {
    if (s.kit == nullptr) {
        return;
    }
    if (std::string notice = s.kit->take_operator_notice(); !notice.empty()) {
        s.platform.console.print(notice);
        s.platform.console.end_line();
    }
}

}  // namespace brelon::door
