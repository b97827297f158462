// The real programs at every wait they make, against station-sim on ptys: how often they wake
// and how much CPU they use while nothing happens (the door at a prompt and at the end-of-report
// pause for each kind of caller line); and the door's peak memory in those sessions.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door_runs.h"
#include "measures.h"
#include "platform/descriptor.h"
#include "platform/endpoint.h"
#include "platform/signals.h"
#include "platform/system_endpoints.h"
#include "processes.h"
#include "support/station_sim_run.h"

namespace brelon::bench {

namespace {

using testing::CallerLine;
using testing::ProgramRun;
using testing::StationSimRun;
using testing::TempDir;

// The door's caller on a socket the door inherits, as a BBS hands a native door its caller
// ("fd:N") or a telnet caller ("telnet:N"); the caller's end is read on a thread of its own, so
// that the door's sends are never held.
class SocketCaller {
  public:
    SocketCaller(const TempDir& dir, std::map<std::string, std::string> environment,
                 const std::string& prefix) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error("no socket pair");
        }
        caller_.reset(ends[0]);
        platform::Descriptor door_end(ends[1]);
        environment["BRELON_COM1"] = prefix + std::to_string(door_end.get());
        testing::RunOptions options{BRELON_BIN, {}, dir.path(), std::move(environment)};
        options.inherited_descriptor = door_end.get();
        door_ = std::make_unique<ProgramRun>(options);
        reader_ = std::make_unique<testing::BackgroundReader>(caller_.get());
    }
    ~SocketCaller() { reader_.reset(); }
    SocketCaller(const SocketCaller&) = delete;
    SocketCaller& operator=(const SocketCaller&) = delete;

    ProgramRun& door() { return *door_; }
    void type(std::string_view keys) {
        if (::write(caller_.get(), keys.data(), keys.size()) < 0) {
            throw std::runtime_error("the door's socket took no keys");
        }
    }
    std::size_t count(std::string_view text) const { return reader_->count(text); }

  private:
    platform::Descriptor caller_;
    std::unique_ptr<ProgramRun> door_;
    std::unique_ptr<testing::BackgroundReader> reader_;
};

// What a caller's session shows at the waits for a key.
struct KeyWaits {
    WindowFigures prompt;         // the report's first paging prompt
    WindowFigures end_of_report;  // the end-of-report pause
    long peak_kib = 0;            // resident memory at the pause
};

// The door at its first paging prompt, then at the end-of-report pause, `line` its caller's end
// (or its console, for a local session).
template <typename Line>
KeyWaits key_waits(Line& line, ProgramRun& door, const Settings& settings) {
    const Clock::time_point until = Clock::now() + session_timeout;
    while (line.count(prompt) == 0) {
        if (Clock::now() >= until || !door.running()) {
            throw std::runtime_error("the door showed no paging prompt: " + door.output());
        }
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(settle);
    KeyWaits waits;
    waits.prompt = figures_over(door.pid(), settings.pause_wait);
    reach_end_of_report(line);
    std::this_thread::sleep_for(settle);
    waits.end_of_report = figures_over(door.pid(), settings.pause_wait);
    waits.peak_kib = peak_resident_kib(door.pid());
    return waits;
}

struct RemoteWaits {
    KeyWaits keys;
    WindowFigures ending;  // the common ending's two-second pause
    long peak_kib = 0;     // resident memory, at the pause and as the ending begins
};

// A remote session on a pty line: the caller reads the report, leaves the door at the
// end-of-report pause, then presses a key and the door takes its two-second pause.
RemoteWaits remote_waits(const Settings& settings) {
    TempDir dir;
    write_door_files(dir, true);
    StationSimRun sim(dir, {"--baud", "9600"});
    CallerLine caller;
    ProgramRun door = start_door(dir, remote_environment(caller, sim.endpoint()));
    RemoteWaits waits;
    waits.keys = key_waits(caller, door, settings);
    waits.peak_kib = waits.keys.peak_kib;
    caller.type("x");
    if (!caller.wait_for(returning, 10s)) {
        throw std::runtime_error("the remote door did not take the common ending");
    }
    waits.peak_kib = std::max(waits.peak_kib, peak_resident_kib(door.pid()));
    std::this_thread::sleep_for(settle);
    waits.ending = figures_over(door.pid(), settings.ending_window);
    if (!door.wait_exit(10s)) {
        throw std::runtime_error("the remote door did not end");
    }
    return waits;
}

// A remote session whose caller is on a socket the door inherits ("fd:" or "telnet:").
KeyWaits socket_waits(const Settings& settings, const std::string& prefix) {
    TempDir dir;
    write_door_files(dir, true);
    StationSimRun sim(dir, {"--baud", "9600"});
    std::map<std::string, std::string> environment = {
        {"WCPORTID", "1"}, {"WCIRQID", "4"}, {"BRELON_COM2", sim.endpoint()}};
    SocketCaller caller(dir, environment, prefix);
    KeyWaits waits = key_waits(caller, caller.door(), settings);
    caller.type("x");
    if (!caller.door().wait_exit(10s)) {
        throw std::runtime_error("the door with its caller on " + prefix + "N did not end");
    }
    return waits;
}

// A local session, the keys at the console; it ends at once after the key.
KeyWaits local_waits(const Settings& settings) {
    TempDir dir;
    write_door_files(dir, false);
    StationSimRun sim(dir, {"--baud", "9600"});
    ProgramRun door = start_door(dir, {{"BRELON_COM2", sim.endpoint()}});
    KeyWaits waits = key_waits(door, door, settings);
    door.type("x");
    if (!door.wait_exit(10s)) {
        throw std::runtime_error("the local door did not end");
    }
    return waits;
}

// A program whose configuration names a port number too large: it shows the failure and pauses
// three seconds.
WindowFigures failure_pause(const Settings& settings, const std::string& program,
                            const std::string& config_file) {
    TempDir dir;
    dir.write(config_file,
              testing::dos_text({"WXPORT=70000", "WXCOM=8N1", "WXBAUD=9600", "COMMAND=RT"}, true));
    dir.write("DOOR.SYS", testing::dos_text({"COM0:"}, true));
    ProgramRun run({program, {}, dir.path(), {}});
    if (!run.wait_for(failure_shown, 10s)) {
        throw std::runtime_error(program + " did not show its failure: " + run.output());
    }
    std::this_thread::sleep_for(settle);
    WindowFigures figures = figures_over(run.pid(), settings.error_window);
    run.wait_exit(10s);
    return figures;
}

// A local door querying a station that never answers, within its first four read cycles.
WindowFigures silent_station(const Settings& settings) {
    TempDir dir;
    write_door_files(dir, false);
    StationSimRun sim(dir, {"--silent"});
    ProgramRun door =
        start_door(dir, {{"BRELON_COM2", sim.endpoint()},
                         {"BRELON_REPLY_WAIT_MS", std::to_string(settings.silent_reply_wait_ms)}});
    if (!door.wait_for(please_wait, session_timeout)) {
        throw std::runtime_error("the door did not begin the station session");
    }
    std::this_thread::sleep_for(settle);
    WindowFigures figures = figures_over(door.pid(), settings.silent_window);
    if (door.count(pause_text) != 0) {
        throw std::runtime_error("the silent station's query ended within the window");
    }
    stop(door);
    return figures;
}

// A local door waiting its turn while another holder keeps the station.
WindowFigures station_turn(const Settings& settings) {
    TempDir dir;
    TempDir lock_dir;
    write_door_files(dir, false);
    StationSimRun sim(dir);
    platform::NoEndRequest end_request;
    const platform::TurnWait turn{end_request, 30000, {}};
    platform::SystemEndpointOpener holder_opener(lock_dir.path().string());
    auto held = holder_opener.open(sim.endpoint(), {}, &turn);
    ProgramRun door = start_door(
        dir, {{"BRELON_COM2", sim.endpoint()}, {"BRELON_LOCK_DIR", lock_dir.path().string()}});
    // The queue's file and two tickets: the door is asleep in its wait.
    const auto until = Clock::now() + 10s;
    while (std::distance(std::filesystem::directory_iterator(lock_dir.path()), {}) < 3) {
        if (Clock::now() >= until) {
            throw std::runtime_error("the door did not wait its turn: " + door.output());
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(settle);
    WindowFigures figures = figures_over(door.pid(), settings.lock_window);
    held.reset();
    if (!door.wait_for(prompt, session_timeout)) {
        throw std::runtime_error("the door did not get the station after its turn");
    }
    stop(door);
    return figures;
}

double median_of(std::vector<WindowFigures>& runs, double (WindowFigures::*figure)() const) {
    std::vector<double> values;
    for (const WindowFigures& run : runs) {
        values.push_back((run.*figure)());
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string memory_figure(long kib) {
    return format("%.1f MiB (VmHWM %ld KiB)", static_cast<double>(kib) / 1024.0, kib);
}

Row wait_row(const std::string& wait, std::vector<WindowFigures> runs,
             const std::string& target = "at most 5/s, under 0.05 %") {
    const WindowFigures& first = runs.front();
    std::string figure = format(
        "%.2f wake-ups/s, %.4f %% of a core (%ld wake-ups, %.2f ms CPU in "
        "%.1f s",
        median_of(runs, &WindowFigures::wake_ups_per_second),
        median_of(runs, &WindowFigures::percent), first.wake_ups, first.cpu() * 1000, first.wall);
    if (runs.size() > 1) {
        figure += format(", the first of %zu; medians shown", runs.size());
    }
    return {"wake-ups and CPU " + wait, figure + ")", target};
}

constexpr std::size_t caller_kinds = 4;
constexpr const char* caller_kind_names[caller_kinds] = {
    "pty caller", "socket caller (fd:N)", "telnet caller (telnet:N)", "local keyboard"};

// The figures of each caller kind at a prompt and at the end-of-report pause.
struct CallerKinds {
    std::vector<WindowFigures> prompt[caller_kinds];
    std::vector<WindowFigures> pause[caller_kinds];
    void add(std::size_t kind, const KeyWaits& waits) {
        prompt[kind].push_back(waits.prompt);
        pause[kind].push_back(waits.end_of_report);
    }
};

std::vector<Row> key_wait_rows(CallerKinds& kinds) {
    const std::string target = "0/s between keys";
    std::vector<Row> rows;
    for (std::size_t kind = 0; kind < caller_kinds; ++kind) {
        rows.push_back(wait_row(format("at a prompt, %s", caller_kind_names[kind]),
                                kinds.prompt[kind], target));
        rows.push_back(wait_row(format("at the end-of-report pause, %s", caller_kind_names[kind]),
                                kinds.pause[kind], target));
    }
    rows.push_back({"wake-ups at a prompt, modem line (device)",
                    "not measured: this machine has no modem line (the tests show, on the fake "
                    "clock, at most 4 looks/s without the kernel's wait for a modem-line change "
                    "and none with it)",
                    "at most 4/s"});
    return rows;
}

}  // namespace

std::vector<Row> measure_waits(const Settings& settings) {
    CallerKinds kinds;
    std::vector<WindowFigures> ending, door_failure, quilmar_failure, silent, turn;
    long remote_peak_kib = 0;
    long local_peak_kib = 0;
    for (int run = 0; run < settings.wait_runs; ++run) {
        const RemoteWaits remote = remote_waits(settings);
        kinds.add(0, remote.keys);
        ending.push_back(remote.ending);
        remote_peak_kib = std::max(remote_peak_kib, remote.peak_kib);
        kinds.add(1, socket_waits(settings, std::string(platform::fd_prefix)));
        kinds.add(2, socket_waits(settings, std::string(platform::telnet_prefix)));
        const KeyWaits local = local_waits(settings);
        kinds.add(3, local);
        local_peak_kib = std::max(local_peak_kib, local.peak_kib);
        door_failure.push_back(failure_pause(settings, BRELON_BIN, "BRELON.CFG"));
        quilmar_failure.push_back(failure_pause(settings, QUILMAR_BIN, "QUILMAR.CFG"));
        silent.push_back(silent_station(settings));
        turn.push_back(station_turn(settings));
    }
    std::vector<Row> rows = key_wait_rows(kinds);
    const std::vector<Row> others = {
        wait_row("in the common ending's 2 s pause", ending),
        wait_row("in the door's 3 s error pause", door_failure),
        wait_row("in quilmar's 3 s pause", quilmar_failure),
        wait_row(format("querying a silent station (%d ms cycle)", settings.silent_reply_wait_ms),
                 silent),
        wait_row("waiting for the station's turn", turn),
        {"peak resident memory, remote session", memory_figure(remote_peak_kib), "under 8 MB"},
        {"peak resident memory, local session", memory_figure(local_peak_kib), "under 8 MB"},
    };
    rows.insert(rows.end(), others.begin(), others.end());
    return rows;
}

}  // namespace brelon::bench
