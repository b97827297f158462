// The door's station session in-process against station-sim, against the floor program on the
// same station: wall time from the first command to the last reply, CPU time and the system
// calls over it; and the station's idle time when one program hands it to the next waiting in
// turn.
#include <fcntl.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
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
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"
#include "platform/terminal_keyboard.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"
#include "support/station_sim_run.h"

namespace brelon::bench {

namespace {

constexpr int bits_per_byte = 10;  // start bit, 8 data bits, stop bit

// The system calls made through the platform's seam while it is counted: the door's in its
// station session. The clocks the door reads are not among them (the vDSO answers them).
std::atomic<long> seam_calls{0};

platform::SystemCalls counting_calls() {
    using platform::real_system_calls;
    platform::SystemCalls calls = real_system_calls();
    calls.read = [](int fd, void* buffer, std::size_t count) {
        ++seam_calls;
        return real_system_calls().read(fd, buffer, count);
    };
    calls.write = [](int fd, const void* data, std::size_t count) {
        ++seam_calls;
        return real_system_calls().write(fd, data, count);
    };
    calls.poll = [](pollfd* fds, nfds_t count, int timeout_ms) {
        ++seam_calls;
        return real_system_calls().poll(fds, count, timeout_ms);
    };
    calls.ppoll = [](pollfd* fds, nfds_t count, const timespec* timeout) {
        ++seam_calls;
        return real_system_calls().ppoll(fds, count, timeout);
    };
    calls.ioctl = [](int fd, unsigned long request, void* argument) {
        ++seam_calls;
        return real_system_calls().ioctl(fd, request, argument);
    };
    calls.open = [](const char* path, int flags, mode_t mode) {
        ++seam_calls;
        return real_system_calls().open(path, flags, mode);
    };
    return calls;
}

// What SignalWatch changes for the whole process, given back when the door's platform goes:
// the programs the benchmark starts later find their signals as usual.
class SignalsGivenBack {
  public:
    SignalsGivenBack() {
        pthread_sigmask(SIG_BLOCK, nullptr, &mask_);
        for (std::size_t i = 0; i < changed.size(); ++i) {
            sigaction(changed[i], nullptr, &actions_[i]);
        }
    }
    ~SignalsGivenBack() {
        for (std::size_t i = 0; i < changed.size(); ++i) {
            sigaction(changed[i], &actions_[i], nullptr);
        }
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    SignalsGivenBack(const SignalsGivenBack&) = delete;
    SignalsGivenBack& operator=(const SignalsGivenBack&) = delete;

  private:
    static constexpr std::array<int, 4> changed = {SIGQUIT, SIGTSTP, SIGTTOU, SIGPIPE};
    sigset_t mask_{};
    std::array<struct sigaction, changed.size()> actions_{};
};

// The platform a local door runs on, with the station on `endpoint`: its signal watch, its
// console and keyboard on a pty (the sysop's screen, read by a thread as a terminal would) and
// the real clock.
struct DoorPlatform {
    explicit DoorPlatform(const std::string& endpoint) {
        environment.set("BRELON_COM1", endpoint);
        if (const char* wait = std::getenv("BRELON_REPLY_WAIT_MS")) {
            environment.set("BRELON_REPLY_WAIT_MS", wait);
        }
    }
    SignalsGivenBack given_back;
    platform::SignalWatch end_request{platform::SignalWatch::Interrupt::ends};
    testing::CallerLine screen;
    platform::Descriptor terminal{::open(screen.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
    platform::MapEnvironment environment;
    platform::AnsiConsole console{platform::Descriptor(::fcntl(terminal.get(), F_DUPFD_CLOEXEC, 0))};
    platform::TerminalKeyboard keyboard{terminal.get()};
    platform::SystemClock clock;
    platform::DirectoryFileSystem files;
    platform::NoLog log;
    platform::Platform platform{console, keyboard, clock, files, environment, end_request, log};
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
    long first_send_calls = 0, last_receive_calls = 0;  // seam_calls at each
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
                times_.last_receive_calls = seam_calls;
            }
            times_.received += n;
        }
        return n;
    }
    std::size_t send(std::string_view bytes, int hold_ms, bool give_up, int wake_fd) override {
        if (!times_.first_send_s) {
            times_.first_send_s = seconds_on(CLOCK_MONOTONIC);
            times_.first_send_cpu_s = seconds_on(CLOCK_THREAD_CPUTIME_ID);
            times_.first_send_calls = seam_calls;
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
    {
        const platform::SystemCalls counted = counting_calls();
        const platform::SystemCallsReplaced counting(counted);
        door::run_station_session(session);
    }
    if (!times.first_send_s || session.readings.replies.empty()) {
        throw std::runtime_error("the door's station session did not run");
    }
    return {times.last_receive_s - *times.first_send_s,
            times.last_receive_cpu_s - *times.first_send_cpu_s, times.sent + times.received,
            session.readings.replies, times.last_receive_calls - times.first_send_calls};
}

namespace {

// The floor program's query on the same station.
QueryFigures floor_query(const std::string& endpoint) {
    testing::ProgramRun floor({BRELON_FLOOR_BIN, {endpoint}, ".", {}});
    if (floor.wait_exit(std::chrono::seconds(60)) != 0) {
        throw std::runtime_error("the floor program failed: " + floor.output());
    }
    QueryFigures figures;
    if (std::sscanf(floor.output().c_str(), "%lf %lf %ld", &figures.wall_s, &figures.cpu_s,
                    &figures.system_calls) != 3) {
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
        for (int run = 0; run < settings.floor_runs; ++run) {
            // In turn, so that neither runs beside the other and each meets the same station.
            const QueryFigures door = door_query(sim.endpoint(), baud);
            const QueryFigures floor = floor_query(sim.endpoint());
            wall.add(door.wall_s, floor.wall_s);
            cpu.add(door.cpu_s, floor.cpu_s);
            calls.add(static_cast<double>(door.system_calls),
                      static_cast<double>(floor.system_calls));
            bytes = door.bytes;
            wire_ratio.push_back(door.wall_s / (static_cast<double>(bytes) * bits_per_byte / baud));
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
