#include "door/station_session.h"

#include "door/session.h"

namespace brelon::door {

void run_station_session(Session&) {}

}  // namespace brelon::door
