// The door's station session measured against station-sim: its wall time against the wire time
// of the 44 commands and their replies at 9600 bps, and its CPU time against a silent station.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/session.h"
#include "door/station_session.h"
#include "platform/endpoint.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"

namespace {

using namespace brelon;
using Clock = std::chrono::steady_clock;

constexpr int baud = 9600;
constexpr int bits_per_byte = 10;

// station-sim running with `arguments`; its pty path is the first line it prints.
class Sim {
  public:
    explicit Sim(const std::vector<std::string>& arguments) {
        int out[2];
        if (::pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv{const_cast<char*>(STATION_SIM_BIN)};
            for (const std::string& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(STATION_SIM_BIN, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            path_ += c;
        }
        ::close(out[0]);
        if (path_.empty()) {
            throw std::runtime_error("station-sim printed no pty path");
        }
    }
    ~Sim() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = -1;
    std::string path_;
};

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Measured {
    double wall = 0;
    double cpu = 0;
};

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

station::PortSettings station_port() {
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
    station::PortSettings port = station_port();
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

// One station session of the door, as the session runs it in a local session.
Measured station_session(const std::string& endpoint) {
    DoorPlatform p(endpoint);
    station::SerialKit kit(p.console, p.environment, p.opener, p.clock, p.end_request);
    door::Session session(p.platform, kit);
    session.kit = &kit;
    session.config.station_port = station_port();
    const double cpu_before = cpu_seconds();
    const auto started = Clock::now();
    door::run_station_session(session);
    Measured m;
    m.wall = std::chrono::duration<double>(Clock::now() - started).count();
    m.cpu = cpu_seconds() - cpu_before;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const bool skip_silent = argc > 1 && std::strcmp(argv[1], "--no-silent") == 0;
    try {
        std::size_t bytes = 0;
        {
            Sim unpaced({});
            bytes = query_wire_bytes(unpaced.path());
        }
        const double wire = static_cast<double>(bytes) * bits_per_byte / baud;
        Measured paced;
        {
            Sim sim({"--baud", std::to_string(baud)});
            paced = station_session(sim.path());
        }
        std::printf("station session at %d bps: %zu bytes on the wire, wire time %.3f s\n", baud,
                    bytes, wire);
        std::printf("  wall %.3f s, ratio %.3f (target at most 1.10), cpu %.3f s\n", paced.wall,
                    paced.wall / wire, paced.cpu);
        if (!skip_silent) {
            Sim silent({"--silent"});
            Measured quiet = station_session(silent.path());
            std::printf(
                "station session, silent station: wall %.3f s, cpu %.3f s, "
                "%.2f %% of wall (target under 5 %%)\n",
                quiet.wall, quiet.cpu, 100.0 * quiet.cpu / quiet.wall);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "station_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
