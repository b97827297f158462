#include "door/station_session.h"

#include "door/session.h"

namespace brelon::door {

void run_station_session(Session&) {}

void open_door_port(Session&) {}

void close_door_port(Session& session) {
    session.door_port.port = 0;
}

std::string kit_identification(Session&) {
    return {};
}

void show_operator_notices(Session&) {}

}  // namespace brelon::door
