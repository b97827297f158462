// The real door on ptys against station-sim: what it costs while it waits, its peak memory, how
// soon the caller sees it and how soon it ends after a telnet caller drops.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "measures.h"
#include "processes.h"
#include "support/program_run.h"
#include "support/station_sim_run.h"
#include "support/telnet_call.h"

namespace brelon::bench {

namespace {

using testing::CallerLine;
using testing::ProgramRun;
using testing::StationSimRun;
using testing::TelnetCall;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string prompt = "[C]ontinue, [S]top, [N]onstop: ";
const std::string pause_text = "End of report - [ANY KEY] to return to BBS";
const std::string please_wait = "retrieving current weather data ...";
const std::string returning = "  Returning to main menu.";
constexpr auto session_timeout = 60s;
// Between a text's arrival and the wait it announces: the door writes the text, then waits.
constexpr auto settle = 100ms;

ProgramRun start_door(const TempDir& dir, std::map<std::string, std::string> environment) {
    return ProgramRun({BRELON_BIN, {}, dir.path(), std::move(environment)});
}

// SIGTERM, then SIGKILL when the door has not ended within a few seconds.
void stop(ProgramRun& door) {
    door.signal(SIGTERM);
    door.wait_exit(3s);
}

// Answers the report's paging prompts on `line` (the caller's, or the console of a local door)
// until the end-of-report pause shows.
template <typename Line>
void reach_end_of_report(Line& line) {
    const Clock::time_point deadline = Clock::now() + session_timeout;
    std::size_t answered = 0;
    while (line.count(pause_text) == 0) {
        if (line.count(prompt) > answered) {
            ++answered;
            line.type("\r");
        }
        if (Clock::now() >= deadline) {
            throw std::runtime_error("the door did not reach the end-of-report pause");
        }
        std::this_thread::sleep_for(5ms);
    }
}

// CPU seconds over a wall-clock window: utime+stime (in clock ticks) and, where the kernel has
// it, the scheduler's figure to the nanosecond, which the share is taken from.
struct CpuShare {
    double ticks_cpu = 0;
    std::optional<double> precise_cpu;
    double wall = 0;
    double cpu() const { return precise_cpu.value_or(ticks_cpu); }
    double percent() const { return 100.0 * cpu() / wall; }
};

CpuShare cpu_over(pid_t pid, std::chrono::milliseconds window) {
    const double ticks_before = process_cpu_seconds(pid);
    const std::optional<double> precise_before = process_run_seconds(pid);
    const Clock::time_point before = Clock::now();
    std::this_thread::sleep_for(window);
    CpuShare share;
    share.ticks_cpu = process_cpu_seconds(pid) - ticks_before;
    const std::optional<double> precise_after = process_run_seconds(pid);
    share.wall = std::chrono::duration<double>(Clock::now() - before).count();
    if (precise_before && precise_after) {
        share.precise_cpu = *precise_after - *precise_before;
    }
    return share;
}

std::string cpu_figure(const CpuShare& share) {
    return format("%.2f %% of one core (%.1f ms CPU in %.1f s; utime+stime %.0f ms)",
                  share.percent(), share.cpu() * 1000.0, share.wall, share.ticks_cpu * 1000.0);
}

std::string memory_figure(long kib) {
    return format("%.1f MiB (VmHWM %ld KiB)", static_cast<double>(kib) / 1024.0, kib);
}

struct SessionFigures {
    CpuShare pause;
    long peak_kib = 0;
};

// A whole remote session against a station at 9600 bps: the caller reads the report, leaves the
// door waiting at the pause for `pause_wait`, then presses a key; the peak memory is read in the
// common ending's two-second wait, just before the door ends.
SessionFigures remote_session(const Settings& settings) {
    TempDir dir;
    write_door_files(dir, true);
    StationSimRun sim(dir, {"--baud", "9600"});
    CallerLine caller;
    ProgramRun door = start_door(dir, remote_environment(caller, sim.endpoint()));
    reach_end_of_report(caller);
    std::this_thread::sleep_for(settle);
    SessionFigures figures;
    figures.pause = cpu_over(door.pid(), settings.pause_wait);
    figures.peak_kib = peak_resident_kib(door.pid());
    caller.type("x");
    if (!caller.wait_for(returning, 10s)) {
        throw std::runtime_error("the remote door did not take the common ending");
    }
    figures.peak_kib = std::max(figures.peak_kib, peak_resident_kib(door.pid()));
    if (!door.wait_exit(10s)) {
        throw std::runtime_error("the remote door did not end");
    }
    return figures;
}

// A whole local session: the same, with the keys at the console; it ends at once after the key,
// so the peak memory is read at the pause.
SessionFigures local_session(const Settings& settings) {
    TempDir dir;
    write_door_files(dir, false);
    StationSimRun sim(dir, {"--baud", "9600"});
    ProgramRun door = start_door(dir, {{"BRELON_COM2", sim.endpoint()}});
    reach_end_of_report(door);
    std::this_thread::sleep_for(settle);
    SessionFigures figures;
    figures.pause = cpu_over(door.pid(), settings.pause_wait);
    figures.peak_kib = peak_resident_kib(door.pid());
    door.type("x");
    if (!door.wait_exit(10s)) {
        throw std::runtime_error("the local door did not end");
    }
    return figures;
}

// A local session's door while it queries a station that never answers; it is stopped after the
// window. The window has to end before the query does.
CpuShare silent_station(const Settings& settings) {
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
    CpuShare share = cpu_over(door.pid(), settings.silent_window);
    if (door.count(prompt) != 0) {
        throw std::runtime_error("the silent station's query ended within the window");
    }
    stop(door);
    return share;
}

struct StartTimes {
    std::vector<double> ms;  // in run order
};

// Remote doors started one after another, each stopped once the caller has its first byte.
StartTimes start_times(const Settings& settings) {
    TempDir dir;
    write_door_files(dir, true);
    StationSimRun sim(dir, {"--baud", "9600"});
    StartTimes times;
    for (int run = 0; run < settings.start_runs; ++run) {
        CallerLine caller;
        ProgramRun door = start_door(dir, remote_environment(caller, sim.endpoint()));
        const Clock::time_point deadline = Clock::now() + 10s;
        while (!caller.first_byte_at()) {
            if (Clock::now() >= deadline) {
                throw std::runtime_error("the caller got no byte from the door");
            }
            std::this_thread::sleep_for(1ms);
        }
        times.ms.push_back(
            std::chrono::duration<double, std::milli>(*caller.first_byte_at() - door.started_at())
                .count());
        stop(door);
    }
    return times;
}

// Telnet calls one after another, each dropped by killing the client at the end-of-report pause:
// milliseconds from the kill to the door's exit, in run order.
std::vector<double> telnet_hang_ups(const Settings& settings) {
    std::vector<double> ms;
    for (int run = 0; run < (settings.quick ? 1 : 5); ++run) {
        TempDir dir;
        write_door_files(dir, true);
        StationSimRun sim(dir, {"--baud", "9600"});
        TelnetCall call(dir,
                        {{"WCPORTID", "1"}, {"WCIRQID", "4"}, {"BRELON_COM2", sim.endpoint()}});
        reach_end_of_report(call.client());
        std::this_thread::sleep_for(settle);
        std::optional<int> status;
        ms.push_back(static_cast<double>(call.hang_up_and_wait(status).count()));
        if (!status) {
            throw std::runtime_error("the door did not end after its telnet caller dropped");
        }
    }
    return ms;
}

}  // namespace

std::vector<Row> measure_door_runs(const Settings& settings) {
    std::vector<Row> rows;
    const StartTimes start = start_times(settings);
    std::vector<double> sorted = start.ms;
    std::sort(sorted.begin(), sorted.end());
    std::string figure = format("%.1f ms", sorted[sorted.size() / 2]);
    if (sorted.size() > 1) {
        figure += format(" (median of %zu; %.1f-%.1f ms, first run %.1f ms)", sorted.size(),
                         sorted.front(), sorted.back(), start.ms.front());
    }
    rows.push_back(
        {"door start to the greeting's first byte at the caller", figure, "under 20 ms"});

    const SessionFigures remote = remote_session(settings);
    const SessionFigures local = local_session(settings);
    rows.push_back(
        {"door CPU at the end-of-report pause, remote", cpu_figure(remote.pause), "under 1 %"});
    rows.push_back(
        {"door CPU at the end-of-report pause, local", cpu_figure(local.pause), "under 1 %"});
    const CpuShare silent = silent_station(settings);
    rows.push_back(
        {format("door CPU querying a silent station (%d ms cycle)", settings.silent_reply_wait_ms),
         cpu_figure(silent), "under 5 %"});
    rows.push_back(
        {"peak resident memory, remote session", memory_figure(remote.peak_kib), "under 8 MB"});
    rows.push_back(
        {"peak resident memory, local session", memory_figure(local.peak_kib), "under 8 MB"});

    const std::string hang_up = "telnet client killed to the door's exit";
    if (testing::telnet_client().empty()) {
        rows.push_back({hang_up, "not measured: no telnet client (inetutils-telnet)", "under 1 s"});
    } else {
        std::vector<double> ms = telnet_hang_ups(settings);
        std::sort(ms.begin(), ms.end());
        std::string figure = format("%.0f ms", ms[ms.size() / 2]);
        if (ms.size() > 1) {
            figure += format(" (median of %zu; %.0f-%.0f ms)", ms.size(), ms.front(), ms.back());
        }
        rows.push_back({hang_up, figure, "under 1 s"});
    }
    return rows;
}

}  // namespace brelon::bench
