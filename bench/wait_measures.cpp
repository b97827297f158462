// The real programs at every wait they make, against station-sim on ptys: how often they wake
// and how much CPU they use while nothing happens; and the door's peak memory in those sessions.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door_runs.h"
#include "measures.h"
#include "platform/system_endpoints.h"
#include "platform/signals.h"
#include "processes.h"
#include "support/station_sim_run.h"

namespace brelon::bench {

namespace {

using testing::CallerLine;
using testing::ProgramRun;
using testing::StationSimRun;
using testing::TempDir;

struct RemoteWaits {
    WindowFigures end_of_report;
    WindowFigures ending;  // the common ending's two-second pause
    long peak_kib = 0;     // resident memory, at the pause and as the ending begins
};

// A remote session: the caller reads the report, leaves the door at the end-of-report pause,
// then presses a key and the door takes its two-second pause.
RemoteWaits remote_waits(const Settings& settings) {
    TempDir dir;
    write_door_files(dir, true);
    StationSimRun sim(dir, {"--baud", "9600"});
    CallerLine caller;
    ProgramRun door = start_door(dir, remote_environment(caller, sim.endpoint()));
    reach_end_of_report(caller);
    std::this_thread::sleep_for(settle);
    RemoteWaits waits;
    waits.end_of_report = figures_over(door.pid(), settings.pause_wait);
    waits.peak_kib = peak_resident_kib(door.pid());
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

// A local session, the keys at the console; it ends at once after the key, so its peak memory
// is read at the pause.
WindowFigures local_end_of_report(const Settings& settings, long& peak_kib) {
    TempDir dir;
    write_door_files(dir, false);
    StationSimRun sim(dir, {"--baud", "9600"});
    ProgramRun door = start_door(dir, {{"BRELON_COM2", sim.endpoint()}});
    reach_end_of_report(door);
    std::this_thread::sleep_for(settle);
    WindowFigures figures = figures_over(door.pid(), settings.pause_wait);
    peak_kib = std::max(peak_kib, peak_resident_kib(door.pid()));
    door.type("x");
    if (!door.wait_exit(10s)) {
        throw std::runtime_error("the local door did not end");
    }
    return figures;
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

Row wait_row(const std::string& wait, std::vector<WindowFigures> runs) {
    const WindowFigures& first = runs.front();
    std::string figure = format(
        "%.2f wake-ups/s, %.4f %% of a core (%ld wake-ups, %.2f ms CPU in "
        "%.1f s",
        median_of(runs, &WindowFigures::wake_ups_per_second),
        median_of(runs, &WindowFigures::percent), first.wake_ups, first.cpu() * 1000, first.wall);
    if (runs.size() > 1) {
        figure += format(", the first of %zu; medians shown", runs.size());
    }
    return {"wake-ups and CPU " + wait, figure + ")", "at most 5/s, under 0.05 %"};
}

}  // namespace

std::vector<Row> measure_waits(const Settings& settings) {
    std::vector<WindowFigures> end_of_report, ending, local, door_failure, quilmar_failure, silent,
        turn;
    long remote_peak_kib = 0;
    long local_peak_kib = 0;
    for (int run = 0; run < settings.wait_runs; ++run) {
        const RemoteWaits remote = remote_waits(settings);
        end_of_report.push_back(remote.end_of_report);
        ending.push_back(remote.ending);
        remote_peak_kib = std::max(remote_peak_kib, remote.peak_kib);
        local.push_back(local_end_of_report(settings, local_peak_kib));
        door_failure.push_back(failure_pause(settings, BRELON_BIN, "BRELON.CFG"));
        quilmar_failure.push_back(failure_pause(settings, QUILMAR_BIN, "QUILMAR.CFG"));
        silent.push_back(silent_station(settings));
        turn.push_back(station_turn(settings));
    }
    return {
        wait_row("at the end-of-report pause, remote", end_of_report),
        wait_row("at the end-of-report pause, local", local),
        wait_row("in the common ending's 2 s pause", ending),
        wait_row("in the door's 3 s error pause", door_failure),
        wait_row("in quilmar's 3 s pause", quilmar_failure),
        wait_row(format("querying a silent station (%d ms cycle)", settings.silent_reply_wait_ms),
                 silent),
        wait_row("waiting for the station's turn", turn),
        {"peak resident memory, remote session", memory_figure(remote_peak_kib), "under 8 MB"},
        {"peak resident memory, local session", memory_figure(local_peak_kib), "under 8 MB"},
    };
}

}  // namespace brelon::bench
