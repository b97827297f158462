// The door's station session in-process against station-sim: its wall time over the wire time
// of the 44 commands and their replies at the station's line rate.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/session.h"
#include "door/station_session.h"
#include "measures.h"
#include "platform/endpoint.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"
#include "support/station_sim_run.h"

namespace brelon::bench {

namespace {

constexpr int bits_per_byte = 10;  // start bit, 8 data bits, stop bit

// The platform a door runs on, with the station on `endpoint` and the console going nowhere
// (but written, as a door writes it).
struct DoorPlatform {
    explicit DoorPlatform(const std::string& endpoint) {
        environment.set("BRELON_COM1", endpoint);
        if (const char* wait = std::getenv("BRELON_REPLY_WAIT_MS")) {
            environment.set("BRELON_REPLY_WAIT_MS", wait);
        }
    }
    platform::MapEnvironment environment;
    platform::AnsiConsole console{platform::Descriptor(::open("/dev/null", O_WRONLY))};
    platform::NoKeyboard keyboard;
    platform::SystemClock clock;
    platform::DirectoryFileSystem files;
    platform::NoEndRequest end_request;
    platform::Platform platform{console, keyboard, clock, files, environment, end_request};
    platform::SystemEndpointOpener opener;
};

station::PortSettings station_port(int baud) {
    station::PortSettings port;
    port.port = 1;
    port.data_bits = 8;
    port.stop_bits = 1;
    port.baud = baud;
    return port;
}

// The bytes of one query on the wire both ways, the replies read from an unpaced station.
std::size_t query_wire_bytes(const std::string& endpoint) {
    DoorPlatform p(endpoint);
    station::SerialKit kit(p.console, p.environment, p.opener, p.clock, p.end_request);
    station::PortSettings port = station_port(9600);
    bool failed = false;
    station::open_station_port(kit, port, failed);
    station::ExchangeState state;
    station::StationExchange exchange(kit, port, p.console, p.keyboard, p.end_request, state);
    std::size_t bytes = 0;
    for (const station::QueryStep& step : station::query_steps) {
        state.outgoing_text = step.command;
        exchange.send_command();
        exchange.read_reply();
        bytes += step.command.size() + 2 + state.reply_text.size() + 2;  // both with CR LF
    }
    return bytes;
}

// Wall seconds of one station session, as the session runs it.
double station_session_seconds(const std::string& endpoint, int baud) {
    DoorPlatform p(endpoint);
    station::SerialKit kit(p.console, p.environment, p.opener, p.clock, p.end_request);
    door::Session session(p.platform, kit);
    session.config.station_port = station_port(baud);
    const auto started = std::chrono::steady_clock::now();
    door::run_station_session(session);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string format(const char* pattern, auto... values) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

}  // namespace

std::vector<Row> measure_station_sessions(const Settings& settings) {
    std::size_t bytes = 0;
    {
        testing::TempDir dir;
        testing::StationSimRun unpaced(dir);
        bytes = query_wire_bytes(unpaced.endpoint());
    }
    std::vector<Row> rows;
    for (int baud : settings.station_rates) {
        const double wire = static_cast<double>(bytes) * bits_per_byte / baud;
        testing::TempDir dir;
        testing::StationSimRun sim(dir, {"--baud", std::to_string(baud)});
        std::vector<double> walls;
        for (int run = 0; run < settings.station_runs; ++run) {
            walls.push_back(station_session_seconds(sim.endpoint(), baud));
        }
        std::sort(walls.begin(), walls.end());
        const double wall = walls[walls.size() / 2];
        std::string figure =
            format("%.3f (wall %.3f s, wire %.3f s for %zu bytes", wall / wire, wall, wire, bytes);
        if (walls.size() > 1) {
            figure += format("; median of %zu, %.3f-%.3f", walls.size(), walls.front() / wire,
                             walls.back() / wire);
        }
        rows.push_back({format("station session wall / wire time, %d bps", baud), figure + ")",
                        "at most 1.10"});
    }
    return rows;
}

}  // namespace brelon::bench
