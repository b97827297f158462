#include "door/station_session.h"

#include <utility>

#include "door/door_port.h"
#include "door/session.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"

namespace brelon::door {

void run_station_session(Session& s) {
    station::SerialKit& kit = s.kit;
    s.door_port_set_aside = s.door_port;
    close_door_port(s);  // nothing in a local session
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
