// station-bridge as a sysop runs it: on loopback, its source a feed of rtl_433's JSON lines
// (bench/readings_feed_main.cpp, through exec:) that first gives it a day of readings, so that
// every answer is a real one. The door's query against it, 64 real doors taking turns at it,
// and its CPU while it takes readings at a steady rate.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "door_runs.h"
#include "measures.h"
#include "processes.h"
#include "support/program_run.h"
#include "support/station_sim_run.h"

namespace brelon::bench {

namespace {

using testing::ProgramRun;
using testing::TempDir;

// Hours of readings a minute the feed starts with: a day since midnight, the 24-hour changes
// and the wind's 24 hours, with an hour to spare.
constexpr long history_hours = 25;
// The feed's pace after that where the measure is not its rate: a station's, an event of one
// of its two sensors every 6 s.
constexpr double station_rate = 1.0 / 6;
constexpr std::string_view no_data_reply = "-32768";
const std::string no_data_shown = "N/A";

testing::RunOptions bridge_options(const TempDir& dir, double rate, const std::string& count_file) {
    const std::string feed = std::string(BRELON_READINGS_FEED_BIN) + " " +
                             std::to_string(history_hours) + " " + std::to_string(rate) +
                             (count_file.empty() ? "" : " " + count_file);
    return {STATION_BRIDGE_BIN,
            {"--database", (dir.path() / "history.sqlite").string(), "--listen", "0", "--sensor",
             "outdoor=Bresser-5in1/1", "--sensor", "indoor=Fineoffset-WH32B/2", "exec:" + feed},
            dir.path(),
            {{"BRELON_LOG", (dir.path() / "bridge.log").string()}}};
}

// station-bridge fed at `rate` events a second after the day of readings; `count_file` is the
// feed's (how many events it has sent at that rate).
class BridgeRun {
  public:
    BridgeRun(const TempDir& dir, double rate, const std::string& count_file = "")
        : dir_(dir), run_(bridge_options(dir, rate, count_file)) {
        if (!run_.wait_for("tcp:127.0.0.1:") || !run_.wait_for("\n")) {
            throw std::runtime_error("station-bridge gave no endpoint: " + run_.output());
        }
        const std::string output = run_.output();
        const std::size_t at = output.find("tcp:");
        endpoint_ = output.substr(at, output.find_first_of("\r\n", at) - at);
    }
    ~BridgeRun() {
        run_.signal(SIGTERM);  // it ends the feed too
        run_.wait_exit(10s);
    }
    BridgeRun(const BridgeRun&) = delete;
    BridgeRun& operator=(const BridgeRun&) = delete;

    const std::string& endpoint() const { return endpoint_; }
    pid_t pid() const { return run_.pid(); }
    std::string log() const { return dir_.read("bridge.log"); }

  private:
    const TempDir& dir_;
    ProgramRun run_;
    std::string endpoint_;
};

std::size_t no_data_replies(const QueryFigures& query) {
    return static_cast<std::size_t>(std::count_if(
        query.replies.begin(), query.replies.end(),
        [](const auto& reply) { return reply.second.find(no_data_reply) != std::string::npos; }));
}

// Queries the bridge until it has taken the feed's day: every reply a reading.
void wait_for_real_answers(const BridgeRun& bridge, const TempDir& lock_dir) {
    const Clock::time_point until = Clock::now() + 60s;
    while (no_data_replies(door_query(bridge.endpoint(), 9600, lock_dir.path().string())) > 0) {
        if (Clock::now() >= until) {
            throw std::runtime_error("station-bridge still answers without readings; its log: " +
                                     bridge.log());
        }
        std::this_thread::sleep_for(50ms);
    }
}

// Every line of the feed taken: a skip means the measure is not of the readings it claims.
void check_nothing_skipped(const BridgeRun& bridge) {
    const std::string log = bridge.log();
    const std::size_t at = log.find("skipped input");
    if (at != std::string::npos) {
        throw std::runtime_error("station-bridge skipped the feed's input: " +
                                 log.substr(at, log.find('\n', at) - at));
    }
}

double cpu_seconds(pid_t pid) {
    return process_run_seconds(pid).value_or(process_cpu_seconds(pid));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string range_of(const std::vector<double>& values, const char* unit_format, double scale) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return format("median of %zu, ", values.size()) + format(unit_format, *low * scale) + "-" +
           format(unit_format, *high * scale);
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What the doors' run showed: for the door whose report's last line came last, the seconds
// from its query's beginning; the longest of any door; and from the first door's start to the
// last report.
struct DoorsRun {
    double last_door_s = 0;
    double longest_s = 0;
    double all_s = 0;
};

DoorsRun run_doors(const Settings& settings, const BridgeRun& bridge) {
    TempDir lock_dir;
    RemoteNodes nodes;
    for (int i = 0; i < settings.bridge_doors; ++i) {
        nodes.push_back(
            std::make_unique<RemoteNode>(bridge.endpoint(), std::vector<std::string>{}, lock_dir));
    }
    seconds_until(nodes, pause_text, std::chrono::seconds(30 + settings.bridge_doors), 1ms);
    DoorsRun run;
    std::optional<Clock::time_point> last_end;
    for (const auto& node : nodes) {
        // The door writes the please-wait line just before it asks for its turn at the
        // station; the end-of-report prompt follows its report's last line.
        const auto began = node->caller.seen_at(please_wait);
        const auto ended = node->caller.seen_at(pause_text);
        if (!began || !ended) {
            throw std::runtime_error("a door's caller lacks the please-wait line");
        }
        if (node->caller.count(no_data_shown) > 0) {
            throw std::runtime_error("a door's report shows readings missing: " +
                                     node->caller.received());
        }
        run.longest_s = std::max(run.longest_s, seconds_between(*began, *ended));
        if (!last_end || *ended > *last_end) {
            last_end = ended;
            run.last_door_s = seconds_between(*began, *ended);
        }
    }
    run.all_s = seconds_between(nodes.front()->door->started_at(), *last_end);
    end_sessions(nodes);
    return run;
}

// The feed's count of events sent at its rate; 0 before its first tenth of a second.
long events_sent(const std::filesystem::path& count_file) {
    long count = 0;
    std::ifstream(count_file) >> count;
    return count;
}

struct IntakeRun {
    WindowFigures figures;
    double events_per_second = 0;
};

IntakeRun run_intake(const Settings& settings) {
    TempDir dir;
    TempDir lock_dir;
    const std::filesystem::path count_file = dir.path() / "sent";
    BridgeRun bridge(dir, settings.bridge_readings_rate, count_file.string());
    wait_for_real_answers(bridge, lock_dir);
    // The day's readings all taken and the steady rate begun.
    const Clock::time_point until = Clock::now() + 30s;
    while (events_sent(count_file) == 0) {
        if (Clock::now() >= until) {
            throw std::runtime_error("the readings feed sent nothing at its rate");
        }
        std::this_thread::sleep_for(10ms);
    }
    IntakeRun run;
    const long sent_before = events_sent(count_file);
    run.figures = figures_over(bridge.pid(), settings.bridge_readings_window);
    run.events_per_second =
        static_cast<double>(events_sent(count_file) - sent_before) / run.figures.wall;
    check_nothing_skipped(bridge);
    return run;
}

}  // namespace

std::vector<Row> measure_bridge_query(const Settings& settings) {
    TempDir dir;
    TempDir lock_dir;
    BridgeRun bridge(dir, station_rate);
    wait_for_real_answers(bridge, lock_dir);
    std::vector<double> wall;
    const double bridge_cpu_before = cpu_seconds(bridge.pid());
    for (int run = 0; run < settings.bridge_queries; ++run) {
        const QueryFigures query = door_query(bridge.endpoint(), 9600, lock_dir.path().string());
        if (no_data_replies(query) > 0) {
            throw std::runtime_error("station-bridge answered without readings");
        }
        wall.push_back(query.wall_s);
    }
    const double bridge_cpu = cpu_seconds(bridge.pid()) - bridge_cpu_before;
    check_nothing_skipped(bridge);
    return {{format("bridge: the door's %zu-command query over loopback, every reply a reading",
                    testing::query_commands().size()),
             format("%.2f ms (", median(wall) * 1000) + range_of(wall, "%.2f", 1000) +
                 format(" ms; the bridge's CPU %.2f ms a query)",
                        bridge_cpu / settings.bridge_queries * 1000),
             "at most 5 ms"}};
}

std::vector<Row> measure_bridge_doors(const Settings& settings) {
    TempDir dir;
    TempDir lock_dir;
    BridgeRun bridge(dir, station_rate);
    wait_for_real_answers(bridge, lock_dir);
    std::vector<double> last, longest, all;
    for (int run = 0; run < settings.bridge_door_runs; ++run) {
        const DoorsRun doors = run_doors(settings, bridge);
        last.push_back(doors.last_door_s);
        longest.push_back(doors.longest_s);
        all.push_back(doors.all_s);
    }
    check_nothing_skipped(bridge);
    const int doors = settings.bridge_doors;
    std::string figure = format(
        "%.3f s; the longest of any door %.3f s; all %d reports %.3f s "
        "after the first door's start",
        median(last), median(longest), doors, median(all));
    if (last.size() > 1) {
        figure += " (" + range_of(last, "%.3f", 1) + " s)";
    }
    return {{format("bridge: the last of %d doors started together has its report's last line, "
                    "after its please-wait line",
                    doors),
             figure, "at most 1 s"}};
}

std::vector<Row> measure_bridge_readings(const Settings& settings) {
    std::vector<double> ticks_percent, precise_percent, rates;
    for (int run = 0; run < settings.bridge_readings_runs; ++run) {
        const IntakeRun intake = run_intake(settings);
        ticks_percent.push_back(100 * intake.figures.ticks_cpu / intake.figures.wall);
        precise_percent.push_back(intake.figures.percent());
        rates.push_back(intake.events_per_second);
    }
    std::string figure = format("%.2f %% of a core (utime+stime; by the scheduler's count %.2f %%",
                                median(ticks_percent), median(precise_percent));
    figure += format("; %.1f readings a second taken", median(rates));
    figure += ticks_percent.size() > 1 ? "; " + range_of(ticks_percent, "%.2f", 1) + " %)" : ")";
    return {{format("bridge: its CPU taking %.0f readings a second for %lld s",
                    settings.bridge_readings_rate,
                    static_cast<long long>(settings.bridge_readings_window.count())),
             figure, "at most 2 % of a core"}};
}

}  // namespace brelon::bench
