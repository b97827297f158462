// The real door on ptys against station-sim: how soon the caller sees it and how soon it ends
// after a telnet caller drops.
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
