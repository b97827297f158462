// The real door on ptys against station-sim: its peak memory, how soon the caller sees it and how
// soon it ends after a telnet caller drops.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "door_runs.h"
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

std::string memory_figure(long kib) {
    return format("%.1f MiB (VmHWM %ld KiB)", static_cast<double>(kib) / 1024.0, kib);
}

// A whole remote session against a station at 9600 bps, the caller answering at once: its peak
// resident memory, read at the end-of-report pause and in the common ending's two-second wait,
// just before the door ends.
long remote_session_peak_kib() {
    TempDir dir;
    write_door_files(dir, true);
    StationSimRun sim(dir, {"--baud", "9600"});
    CallerLine caller;
    ProgramRun door = start_door(dir, remote_environment(caller, sim.endpoint()));
    reach_end_of_report(caller);
    std::this_thread::sleep_for(settle);
    long peak_kib = peak_resident_kib(door.pid());
    caller.type("x");
    if (!caller.wait_for(returning, 10s)) {
        throw std::runtime_error("the remote door did not take the common ending");
    }
    peak_kib = std::max(peak_kib, peak_resident_kib(door.pid()));
    if (!door.wait_exit(10s)) {
        throw std::runtime_error("the remote door did not end");
    }
    return peak_kib;
}

// A whole local session: the same, with the keys at the console; it ends at once after the key,
// so the peak memory is read at the pause.
long local_session_peak_kib() {
    TempDir dir;
    write_door_files(dir, false);
    StationSimRun sim(dir, {"--baud", "9600"});
    ProgramRun door = start_door(dir, {{"BRELON_COM2", sim.endpoint()}});
    reach_end_of_report(door);
    std::this_thread::sleep_for(settle);
    const long peak_kib = peak_resident_kib(door.pid());
    door.type("x");
    if (!door.wait_exit(10s)) {
        throw std::runtime_error("the local door did not end");
    }
    return peak_kib;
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

    rows.push_back({"peak resident memory, remote session",
                    memory_figure(remote_session_peak_kib()), "under 8 MB"});
    rows.push_back({"peak resident memory, local session", memory_figure(local_session_peak_kib()),
                    "under 8 MB"});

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
