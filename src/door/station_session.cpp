#include "door/station_session.h"

#include "door/session.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"

namespace brelon::door {

void run_station_session(Session& s) {
    if (s.kit == nullptr) {
        return;
    }
    station::SerialKit& kit = *s.kit;
    kit.serial_close_keeping_line_up();  // the caller's line, not hung up; nothing when local
    station::open_station_port(kit, s.config.station_port, s.flags.station_fossil_failed);
    if (s.flags.station_fossil_failed) {
        return;  // the fatal ending follows; the caller's line stays closed
    }
    // The exchange's station character is the one get_key leaves its keys in.
    station::ExchangeState state;
    state.station_character = s.station_character;
    platform::Platform& p = s.platform;
    station::StationExchange exchange(kit, s.config.station_port, p.console, p.keyboard,
                                      p.end_request, state);
    station::query_station(exchange, state, s.readings);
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
