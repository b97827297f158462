// The door's station session in-process against station-sim, against the floor program on the
// same station: wall time from the first command to the last reply, and CPU time over it; and
// the station's idle time when one program hands it to the next waiting in turn.
#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// When a line was first sent to and last received from, with the calling thread's CPU time at
// each: the station session from its first command to its last reply.
struct LineTimes {
    std::optional<double> first_send_s, first_send_cpu_s;
    double last_receive_s = 0, last_receive_cpu_s = 0;
    std::size_t sent = 0, received = 0;  // bytes
};

double seconds_on(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class TimedEndpoint final : public platform::Endpoint {
  public:
    TimedEndpoint(std::unique_ptr<platform::Endpoint> line, LineTimes& times)
        : line_(std::move(line)), times_(times) {}
    std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) override {
        const std::size_t n = line_->receive(buffer, wait_us, wake_fd);
        if (n > 0) {
            times_.last_receive_s = seconds_on(CLOCK_MONOTONIC);
            // The thread's CPU clock is a system call, not a read of the vDSO: read at the line
            // ends only, where the last reply ends, so the yardstick does not weigh on the door.
            const std::string_view got(buffer.data(), n);
            if (got.find_first_of("\r\n") != std::string_view::npos) {
                times_.last_receive_cpu_s = seconds_on(CLOCK_THREAD_CPUTIME_ID);
            }
            times_.received += n;
        }
        return n;
    }
    std::size_t send(std::string_view bytes, int hold_ms, bool give_up, int wake_fd) override {
        if (!times_.first_send_s) {
            times_.first_send_s = seconds_on(CLOCK_MONOTONIC);
            times_.first_send_cpu_s = seconds_on(CLOCK_THREAD_CPUTIME_ID);
        }
        times_.sent += bytes.size();
        return line_->send(bytes, hold_ms, give_up, wake_fd);
    }
    bool carrier() override { return line_->carrier(); }
    int receive_descriptor() const override { return line_->receive_descriptor(); }
    bool peer_gone() const override { return line_->peer_gone(); }

  private:
    std::unique_ptr<platform::Endpoint> line_;
    LineTimes& times_;
};

class TimedOpener final : public platform::EndpointOpener {
  public:
    TimedOpener(LineTimes& times, const std::string& lock_directory)
        : times_(times), opener_(lock_directory) {}
    std::unique_ptr<platform::Endpoint> open(const std::string& name,
                                             const platform::LineSettings& settings,
                                             const platform::TurnWait* exclusive) override {
        return std::make_unique<TimedEndpoint>(opener_.open(name, settings, exclusive), times_);
    }

  private:
    LineTimes& times_;
    platform::SystemEndpointOpener opener_;
};

}  // namespace

QueryFigures door_query(const std::string& endpoint, int baud, const std::string& lock_directory) {
    DoorPlatform p(endpoint);
    LineTimes times;
    TimedOpener opener(times, lock_directory);
    station::SerialKit kit(p.console, p.environment, opener, p.clock, p.end_request);
    door::Session session(p.platform, kit);
    session.config.station_port = station_port(baud);
    door::run_station_session(session);
    if (!times.first_send_s || session.readings.replies.empty()) {
        throw std::runtime_error("the door's station session did not run");
    }
    return {times.last_receive_s - *times.first_send_s,
            times.last_receive_cpu_s - *times.first_send_cpu_s, times.sent + times.received,
            session.readings.replies};
}

namespace {

// The floor program's query on the same station.
QueryFigures floor_query(const std::string& endpoint) {
    testing::ProgramRun floor({BRELON_FLOOR_BIN, {endpoint}, ".", {}});
    if (floor.wait_exit(std::chrono::seconds(60)) != 0) {
        throw std::runtime_error("the floor program failed: " + floor.output());
    }
    QueryFigures figures;
    if (std::sscanf(floor.output().c_str(), "%lf %lf", &figures.wall_s, &figures.cpu_s) != 2) {
        throw std::runtime_error("the floor program said: " + floor.output());
    }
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

std::vector<Row> measure_door_over_floor(const Settings& settings) {
    std::vector<Row> rows;
    for (int baud : settings.floor_rates) {
        testing::TempDir dir;
        testing::StationSimRun sim(dir, {"--baud", std::to_string(baud)});
        std::vector<double> wall_ratio, cpu_ratio, door_wall, wire_ratio;
        std::size_t bytes = 0;
        double door_cpu = 0, floor_cpu = 0;
        for (int run = 0; run < settings.floor_runs; ++run) {
            // In turn, so that neither runs beside the other and each meets the same station.
            const QueryFigures door = door_query(sim.endpoint(), baud);
            const QueryFigures floor = floor_query(sim.endpoint());
            wall_ratio.push_back(door.wall_s / floor.wall_s);
            cpu_ratio.push_back(door.cpu_s / floor.cpu_s);
            door_wall.push_back(door.wall_s);
            bytes = door.bytes;
            wire_ratio.push_back(door.wall_s / (static_cast<double>(bytes) * bits_per_byte / baud));
            door_cpu += door.cpu_s;
            floor_cpu += floor.cpu_s;
        }
        const auto n = static_cast<double>(settings.floor_runs);
        rows.push_back(
            {format("station query wall time door / floor, %d bps", baud),
             format("%.3f (door %.3f s; wall / wire %.3f for %zu bytes; %d runs, %.3f-%.3f)",
                    median(wall_ratio), median(door_wall), median(wire_ratio), bytes,
                    settings.floor_runs, *std::min_element(wall_ratio.begin(), wall_ratio.end()),
                    *std::max_element(wall_ratio.begin(), wall_ratio.end())),
             "at most 1.02"});
        rows.push_back(
            {format("station query CPU door / floor, %d bps", baud),
             format("%.2f (door %.1f ms, floor %.1f ms; %d runs, %.2f-%.2f)", median(cpu_ratio),
                    door_cpu / n * 1000, floor_cpu / n * 1000, settings.floor_runs,
                    *std::min_element(cpu_ratio.begin(), cpu_ratio.end()),
                    *std::max_element(cpu_ratio.begin(), cpu_ratio.end())),
             "at most 1.5"});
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
