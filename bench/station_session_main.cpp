// The door's station session as a program of its own, beside the floor program: the door's
// real platform (its signal watch, its console and keyboard on the terminal it was started on)
// and the station on BRELON_COM1 at BAUD, queried once. Prints, on its last line, the seconds
// from the first command to the last reply, the CPU seconds and the system calls in between, and
// the bytes on the wire both ways.
// Usage: brelon_station_session BAUD
#include <cstdio>
#include <cstdlib>

#include "door/session.h"
#include "door/station_session.h"
#include "platform/system_platform.h"
#include "station/query.h"
#include "station/serial_kit.h"
#include "timed_line.h"

int main(int argc, char** argv) {
    using namespace brelon;
    if (argc != 2) {
        std::fprintf(stderr, "usage: brelon_station_session BAUD\n");
        return 2;
    }
    platform::SystemPlatform system("brelon");
    platform::Platform& p = system.platform();
    bench::LineTimes times;
    bench::TimedOpener opener(times, system.endpoint_opener());
    station::SerialKit kit(p.console, p.environment, opener, p.clock, system.signals());
    times.replies_expected = std::size(station::query_steps);
    door::Session session(p, kit);
    session.config.station_port = bench::station_port(std::atoi(argv[1]));
    {
        const platform::SystemCalls counted = bench::counting_calls();
        const platform::SystemCallsReplaced counting(counted);
        door::run_station_session(session);
        times.cpu_at_end();
    }
    p.console.flush();
    if (!times.first_send_s || session.readings.replies.size() == 0) {
        std::printf("\nthe station session did not run\n");
        return 1;
    }
    std::printf("\nsession figures: %.6f %.6f %ld %zu\n",
                times.last_receive_s - *times.first_send_s, times.cpu_s(),
                times.last_receive_calls - times.first_send_calls, times.sent + times.received);
    return 0;
}
