// The door's station session in-process against station-sim: its wall time over the wire time
// of the 44 commands and their replies at the station's line rate; and the station's idle time
// when one program hands it to the next waiting in turn.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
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
    platform::NoLog log;
    platform::Platform platform{console, keyboard, clock, files, environment, end_request, log};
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

// Milliseconds from the holder starting to close its line until the waiter's line is open: two
// exclusive opens of one station, the waiter on a thread of its own.
double hand_off_idle_ms(const std::string& endpoint, const std::filesystem::path& lock_dir) {
    using std::chrono::steady_clock;
    platform::NoEndRequest end_request;
    const platform::TurnWait turn{end_request, 30000, {}};
    platform::SystemEndpointOpener holder_opener(lock_dir.string());
    auto held = holder_opener.open(endpoint, {}, &turn);
    steady_clock::time_point opened;
    std::thread waiter([&] {
        platform::SystemEndpointOpener waiter_opener(lock_dir.string());
        auto line = waiter_opener.open(endpoint, {}, &turn);
        opened = steady_clock::now();
    });
    // The queue's file and two tickets: the waiter is asleep in its wait.
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (std::distance(std::filesystem::directory_iterator(lock_dir), {}) < 3 &&
           steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto closing = steady_clock::now();
    held.reset();
    waiter.join();
    return std::chrono::duration<double, std::milli>(opened - closing).count();
}

}  // namespace

std::size_t query_wire_bytes(const std::string& endpoint) {
    DoorPlatform p(endpoint);
    station::SerialKit kit(p.console, p.environment, p.opener, p.clock, p.end_request);
    station::PortSettings port = station_port(9600);
    bool failed = false;
    station::open_station_port(kit, port, failed);
    station::ExchangeState state;
    station::StationExchange exchange({.line = kit,
                                       .station_port = port,
                                       .console = p.console,
                                       .keyboard = p.keyboard,
                                       .clock = p.clock,
                                       .end_request = p.end_request,
                                       .cycle_ms = kit.reply_wait_ms()},
                                      state);
    std::size_t bytes = 0;
    for (const station::QueryStep& step : station::query_steps) {
        state.outgoing_text = step.command;
        exchange.send_command();
        exchange.read_reply();
        bytes += step.command.size() + 2 + state.reply_text.size() + 2;  // both with CR LF
    }
    return bytes;
}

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

std::vector<Row> measure_lock_hand_offs(const Settings& settings) {
    std::vector<Row> rows;
    for (const char* kind : {"device", "tcp:"}) {
        testing::TempDir dir;
        testing::TempDir lock_dir;
        testing::StationSimRun sim(dir, kind == std::string("tcp:")
                                            ? std::vector<std::string>{"--listen", "0"}
                                            : std::vector<std::string>{});
        std::vector<double> idle;
        for (int run = 0; run < settings.hand_off_runs; ++run) {
            idle.push_back(hand_off_idle_ms(sim.endpoint(), lock_dir.path()));
        }
        std::sort(idle.begin(), idle.end());
        rows.push_back({format("idle station between two holders, %s", kind),
                        format("%.2f ms (median of %zu, %.2f-%.2f)", idle[idle.size() / 2],
                               idle.size(), idle.front(), idle.back()),
                        "under 5 ms"});
    }
    return rows;
}

}  // namespace brelon::bench
