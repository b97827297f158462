// The door's station session against station-sim, as a program of its own beside the floor
// program on the same station: wall time from the first command to the last reply, CPU time and
// system calls over it; the session in-process for the other measures; and the station's idle
// time when one program hands it to the next waiting in turn.
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "door/session.h"
#include "door/station_session.h"
#include "measures.h"
#include "platform/system_endpoints.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"
#include "support/station_sim_run.h"
#include "timed_line.h"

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
};

}  // namespace

QueryFigures door_query(const std::string& endpoint, int baud, const std::string& lock_directory) {
    DoorPlatform p(endpoint);
    LineTimes times;
    platform::SystemEndpointOpener system_opener(lock_directory);
    TimedOpener opener(times, system_opener);
    station::SerialKit kit(p.console, p.environment, opener, p.clock, p.end_request);
    times.replies_expected = std::size(station::query_steps);
    door::Session session(p.platform, kit);
    session.config.station_port = station_port(baud);
    door::run_station_session(session);
    times.cpu_at_end();
    if (!times.first_send_s || session.readings.replies.empty()) {
        throw std::runtime_error("the door's station session did not run");
    }
    return {times.last_receive_s - *times.first_send_s, times.cpu_s(), times.sent + times.received,
            session.readings.replies};
}

namespace {

// The figures a program of the benchmark printed: wall and CPU seconds and system calls,
// after `marker`.
QueryFigures printed_figures(testing::ProgramRun& run, const std::string& marker) {
    if (run.wait_exit(std::chrono::seconds(60)) != 0) {
        throw std::runtime_error("a session program failed: " + run.output());
    }
    const std::string output = run.output();
    const std::size_t at = marker.empty() ? 0 : output.rfind(marker);
    QueryFigures figures;
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at + marker.size(), "%lf %lf %ld", &figures.wall_s,
                    &figures.cpu_s, &figures.system_calls) != 3) {
        throw std::runtime_error("a session program said: " + output);
    }
    return figures;
}

// The floor program's query on the same station.
QueryFigures floor_query(const std::string& endpoint) {
    testing::ProgramRun floor({BRELON_FLOOR_BIN, {endpoint}, ".", {}});
    return printed_figures(floor, "");
}

// The door's station session as a program of its own, on a pty as the door is: its console
// and keyboard there, its signal watch, its queue in a scratch directory.
QueryFigures door_session(const std::string& endpoint, int baud, const testing::TempDir& dir) {
    std::map<std::string, std::string> environment = {{"BRELON_COM1", endpoint},
                                                      {"BRELON_LOCK_DIR", dir.path().string()}};
    testing::ProgramRun door(
        {BRELON_STATION_SESSION_BIN, {std::to_string(baud)}, dir.path(), std::move(environment)});
    QueryFigures figures = printed_figures(door, "session figures:");
    const std::string output = door.output();
    std::sscanf(output.c_str() + output.rfind("session figures:"),
                "session figures: %*f %*f %*d %zu", &figures.bytes);
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

std::string format(const char* pattern, auto... values) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

}  // namespace

std::size_t query_wire_bytes(const std::string& endpoint) {
    return door_query(endpoint, 9600).bytes;
}

namespace {

// Door over floor of one measure, in each of a rate's runs.
struct Ratios {
    std::vector<double> values;
    double door_total = 0, floor_total = 0;
    void add(double door, double floor) {
        values.push_back(door / floor);
        door_total += door;
        floor_total += floor;
    }
    // "median (min-max)" of the runs.
    std::string spread() const {
        return format("%.3f (%zu runs, %.3f-%.3f)", median(values), values.size(),
                      *std::min_element(values.begin(), values.end()),
                      *std::max_element(values.begin(), values.end()));
    }
    double door_mean() const { return door_total / static_cast<double>(values.size()); }
    double floor_mean() const { return floor_total / static_cast<double>(values.size()); }
};

}  // namespace

std::vector<Row> measure_door_over_floor(const Settings& settings) {
    std::vector<Row> rows;
    for (int baud : settings.floor_rates) {
        testing::TempDir dir;
        testing::StationSimRun sim(dir, {"--baud", std::to_string(baud)});
        Ratios wall, cpu, calls;
        std::vector<double> wire_ratio;
        std::size_t bytes = 0;
        // From 38400 bps up a session lasts a quarter of a second or less, and one scheduling
        // delay moves its ratio by a percent: the runs there add up to the wire time asked for.
        int runs = settings.floor_runs;
        for (int run = 0; run < runs; ++run) {
            // In turn, so that neither runs beside the other and each meets the same station.
            const QueryFigures door = door_session(sim.endpoint(), baud, dir);
            const QueryFigures floor = floor_query(sim.endpoint());
            wall.add(door.wall_s, floor.wall_s);
            cpu.add(door.cpu_s, floor.cpu_s);
            calls.add(static_cast<double>(door.system_calls),
                      static_cast<double>(floor.system_calls));
            bytes = door.bytes;
            const double wire_s = static_cast<double>(bytes) * bits_per_byte / baud;
            wire_ratio.push_back(door.wall_s / wire_s);
            runs = std::max(runs, static_cast<int>(std::ceil(settings.floor_wire_s / wire_s)));
        }
        rows.push_back({format("station session wall time door / floor, %d bps", baud),
                        wall.spread() + format("; door %.3f s, wall / wire %.3f for %zu bytes",
                                               wall.door_mean(), median(wire_ratio), bytes),
                        "at most 1.01"});
        rows.push_back({format("station session CPU door / floor, %d bps", baud),
                        cpu.spread() + format("; door %.2f ms, floor %.2f ms",
                                              cpu.door_mean() * 1000, cpu.floor_mean() * 1000),
                        "at most 1.2"});
        rows.push_back({format("system calls per station session door / floor, %d bps", baud),
                        calls.spread() + format("; door %.0f, floor %.0f", calls.door_mean(),
                                                calls.floor_mean()),
                        "at most 1.1"});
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
