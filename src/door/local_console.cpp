#include "door/local_console.h"

#include <cmath>

#include "door/session.h"

namespace brelon::door {

namespace {
constexpr int clock_look_ms = 5;
}

void wait_seconds(Session& session, int16_t count) {
    platform::Platform& p = session.platform;
    const int wake[] = {p.end_request.descriptor()};
    for (int16_t step = 0; step < count; ++step) {
        const double noted = std::floor(p.clock.now().seconds_since_midnight);
        while (std::floor(p.clock.now().seconds_since_midnight) == noted) {
            if (p.end_request.requested()) {
                if (session.ending_begun) {
                    return;
                }
                throw platform::EndRequested();
            }
            p.clock.wait_for_input(wake, clock_look_ms);
        }
    }
}

void carrier_lost_ending(Session& session) {
    session.door_port.port = 0;
    platform::Console& console = session.platform.console;
    console.end_line();
    console.print(" Carrier lost ... returning to main menu.");
    console.end_line();
    console.end_line();
}

}  // namespace brelon::door
