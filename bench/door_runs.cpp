/*
 * Starts real doors for the measures, follows them through their sessions and samples what they
 * cost. A RemoteNode writes its files and starts its door with its own caller; seconds_until then
 * drives a group of nodes to a given text, and end_sessions closes them with a key. The
 * figures_over function stands apart and needs only a process id and a window.
 */
#include "door_runs.h"

#include <signal.h>

#include "processes.h"

namespace brelon::bench {

void write_door_files(const testing::TempDir& dir, bool remote,
                      const std::vector<std::string>& extra_config,
                      const std::string& page_length) {
    std::vector<std::string> config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
    // The extra lines come after the fixed ones, which stay in the file even when an extra line
    // names the same setting.
    config.insert(config.end(), extra_config.begin(), extra_config.end());
    dir.write("BRELON.CFG", testing::dos_text(config, true));
    const std::string port = remote ? "COM1:" : "COM0:";
    // A local session has no line speed, so "0" goes with COM0: in both baud fields.
    const std::string baud = remote ? "2400" : "0";
    dir.write("DOOR.SYS",
              testing::dos_text(
                  {port, baud, "8", "1",  baud, "Y", "N",    "Y",  "Y",  "JOE CALLER", "Town",
                   "",   "",   "",  "20", "1",  "",  "3600", "60", "GR", page_length,  "N"},
                  true));
}

std::map<std::string, std::string> remote_environment(const testing::CallerLine& caller,
                                                      const std::string& station) {
    return {{"WCPORTID", "1"},
            {"WCIRQID", "4"},
            {"BRELON_COM1", caller.device()},
            {"BRELON_COM2", station}};
}

testing::ProgramRun start_door(const testing::TempDir& dir,
                               std::map<std::string, std::string> environment) {
    return testing::ProgramRun({BRELON_BIN, {}, dir.path(), std::move(environment)});
}

// The result of the wait is dropped, so a door still running after 3 s is not reported here.
void stop(testing::ProgramRun& door) {
    door.signal(SIGTERM);
    door.wait_exit(3s);
}

// The files must exist before the door starts in their directory. Nodes given the same lock_dir
// share one BRELON_LOCK_DIR, so doors at one station can take turns, while each keeps its own
// files and caller.
RemoteNode::RemoteNode(const std::string& station, const std::vector<std::string>& extra_config,
                       const testing::TempDir& lock_dir) {
    write_door_files(dir, true, extra_config);
    auto environment = remote_environment(caller, station);
    environment["BRELON_LOCK_DIR"] = lock_dir.path().string();
    door = std::make_unique<testing::ProgramRun>(
        testing::RunOptions{BRELON_BIN, {}, dir.path(), environment});
}

// Gives, in node order, the seconds from each door's own start to the pass that found the text, so
// a figure can be late by about one poll. The bound covers the whole group, not each door:
// run_doors allows 94 s for 64 doors.
std::vector<double> seconds_until(RemoteNodes& nodes, const std::string& text,
                                  std::chrono::seconds bound, std::chrono::milliseconds poll) {
    // Negative means not seen yet; such nodes are still polled, and the others are skipped.
    std::vector<double> seconds(nodes.size(), -1);
    std::vector<std::size_t> answered(nodes.size(), 0);
    const Clock::time_point until = Clock::now() + bound;
    std::size_t waiting = nodes.size();
    while (waiting > 0) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (seconds[i] >= 0) {
                continue;
            }
            // One key for each prompt: if two have arrived since the last pass, 2 > 0 sends one
            // key now and 2 > 1 sends the other on the next pass.
            if (nodes[i]->caller.count(prompt) > answered[i]) {
                ++answered[i];
                nodes[i]->caller.type("\r");
            }
            if (nodes[i]->caller.count(text) > 0) {
                seconds[i] =
                    std::chrono::duration<double>(Clock::now() - nodes[i]->door->started_at())
                        .count();
                --waiting;
            }
        }
        if (Clock::now() >= until) {
            throw std::runtime_error("a caller did not get \"" + text + "\" in time");
        }
        std::this_thread::sleep_for(poll);
    }
    return seconds;
}

// Expects doors already waiting at the end-of-report pause. All the keys go out before the first
// wait, so the doors end side by side instead of one after another.
void end_sessions(RemoteNodes& nodes) {
    for (auto& node : nodes) {
        node->caller.type("x");
    }
    for (auto& node : nodes) {
        if (!node->door->wait_exit(10s)) {
            throw std::runtime_error("a door did not end after its caller's key");
        }
    }
}

WindowFigures figures_over(pid_t pid, std::chrono::milliseconds window) {
    const double ticks_before = process_cpu_seconds(pid);
    const std::optional<double> precise_before = process_run_seconds(pid);
    const long switches_before = voluntary_switches(pid);
    const Clock::time_point before = Clock::now();
    std::this_thread::sleep_for(window);
    WindowFigures figures;
    figures.wake_ups = voluntary_switches(pid) - switches_before;
    figures.ticks_cpu = process_cpu_seconds(pid) - ticks_before;
    const std::optional<double> precise_after = process_run_seconds(pid);
    // The time that really passed, since a sleep can overrun its window; rates are divided by this
    // and not by the window asked for.
    figures.wall = std::chrono::duration<double>(Clock::now() - before).count();
    // A difference needs both readings, and either may be absent; ticks_cpu is filled in
    // regardless.
    if (precise_before && precise_after) {
        figures.precise_cpu = *precise_after - *precise_before;
    }
    return figures;
}

}  // namespace brelon::bench
