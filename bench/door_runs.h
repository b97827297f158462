// What the benchmark's runs of the real door share: a door's directory and environment, the
// report's texts, answering its prompts, and the figures read from /proc over a window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

namespace brelon::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const std::string prompt = "[C]ontinue, [S]top, [N]onstop: ";
inline const std::string pause_text = "End of report - [ANY KEY] to return to BBS";
inline const std::string please_wait = "retrieving current weather data ...";
inline const std::string returning = "  Returning to main menu.";
inline const std::string failure_shown = "has occurred.";
inline constexpr auto session_timeout = 60s;
// Between a text's arrival and the wait it announces: the program writes the text, then waits.
inline constexpr auto settle = 100ms;

std::string format(const char* pattern, auto... values) {
    if constexpr (sizeof...(values) == 0) {
        return pattern;  // a pattern without values is its own text
    } else {
        char text[300];
        std::snprintf(text, sizeof text, pattern, values...);
        return text;
    }
}

// A door's directory: BRELON.CFG with the station on COM2 at 9600 bps, and a DOOR.SYS for a
// caller on COM1 at 2400 bps (remote) or at the console (local).
// `extra_config` joins BRELON.CFG; `page_length` is DOOR.SYS's line 21 ("0": no line-count
// prompts).
void write_door_files(const testing::TempDir& dir, bool remote,
                      const std::vector<std::string>& extra_config = {},
                      const std::string& page_length = "23");

// A remote door's environment: the caller on COM1 as WCPORTID names it.
std::map<std::string, std::string> remote_environment(const testing::CallerLine& caller,
                                                      const std::string& station);

testing::ProgramRun start_door(const testing::TempDir& dir,
                               std::map<std::string, std::string> environment);

// SIGTERM, then SIGKILL when the door has not ended within a few seconds.
void stop(testing::ProgramRun& door);

// A remote door started with its caller, in a directory of its own, on `station` with the
// station's queue in `lock_dir`.
struct RemoteNode {
    RemoteNode(const std::string& station, const std::vector<std::string>& extra_config,
               const testing::TempDir& lock_dir);
    testing::TempDir dir;
    testing::CallerLine caller;
    std::unique_ptr<testing::ProgramRun> door;
};
using RemoteNodes = std::vector<std::unique_ptr<RemoteNode>>;

// Seconds from each door's start until its caller has `text`, looked for every `poll`, the
// report's paging prompts answered on the way; throws when one has not got it within `bound`.
std::vector<double> seconds_until(RemoteNodes& nodes, const std::string& text,
                                  std::chrono::seconds bound, std::chrono::milliseconds poll);

// Every caller presses a key at the end-of-report pause; throws when a door does not end.
void end_sessions(RemoteNodes& nodes);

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

// What a process did over a wall-clock window: CPU seconds (utime+stime in clock ticks and,
// where the kernel has it, the scheduler's figure to the nanosecond, which the share is taken
// from) and how often it went to sleep, each sleep ending in a wake-up.
struct WindowFigures {
    double ticks_cpu = 0;
    std::optional<double> precise_cpu;
    long wake_ups = 0;
    double wall = 0;
    double cpu() const { return precise_cpu.value_or(ticks_cpu); }
    double percent() const { return 100.0 * cpu() / wall; }
    double wake_ups_per_second() const { return static_cast<double>(wake_ups) / wall; }
};

WindowFigures figures_over(pid_t pid, std::chrono::milliseconds window);

}  // namespace brelon::bench
