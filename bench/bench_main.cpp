// The door's benchmark: runs every measure and prints the figures as a table. Figures, not
// verdicts: it fails only when a measure cannot run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "measures.h"

namespace {

using brelon::bench::Row;
using brelon::bench::Settings;

// The full run, or the quick one that proves every measure runs: one session each, short waits.
Settings settings_for(bool quick) {
    // A field that a branch doesn't set keeps what Settings gives it: the full run leaves
    // start_runs and the bridge fields alone, and the quick one leaves floor_wire_s and wait_runs.
    Settings s;
    // Passed on as well as acted on here, because a measure may choose its own count by it: the
    // telnet hang-ups make one call when quick and five otherwise.
    s.quick = quick;
    if (quick) {
        s.floor_rates = {115200, 2400};
        s.floor_runs = 1;
        s.pause_wait = std::chrono::milliseconds(1000);
        s.error_window = std::chrono::milliseconds(1000);
        s.silent_window = std::chrono::milliseconds(1000);
        s.lock_window = std::chrono::milliseconds(1000);
        s.start_runs = 1;
        s.hand_off_runs = 3;
        s.queue_doors = {1, 4};
        s.queue_rates = {9600};
        s.shared_doors = 3;
        s.shared_baud = 9600;
        s.not_answering_runs = 1;
        // Run counts must stay at least 1, since a median is taken as values[size / 2] and an
        // empty list has no such element. With 21 queries that is index 10 of the sorted times,
        // with ten on either side.
        s.bridge_queries = 21;
        s.bridge_door_runs = 1;
        s.bridge_readings_window = std::chrono::seconds(5);
        s.bridge_readings_runs = 1;
    } else {
        s.floor_rates = {1200, 2400, 9600, 19200, 38400, 57600, 115200};
        s.floor_runs = 7;
        s.floor_wire_s = 10;
        s.wait_runs = 5;
        s.queue_doors = {1, 4, 16, 32};
        s.queue_rates = {9600, 2400};
        s.queue_runs = 5;
        s.queue_wait_doors = {4, 16, 64};
    }
    return s;
}

void print_table(const std::vector<Row>& rows) {
    // The lengths of the headings "measure", "figure" and "target", so a column is never narrower
    // than its heading even when there are no rows.
    std::size_t widths[3] = {7, 6, 6};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.measure.size());
        widths[1] = std::max(widths[1], row.figure.size());
        widths[2] = std::max(widths[2], row.target.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c) {
        // The * takes its width from an int argument, hence the casts from size_t. It is a
        // minimum: shorter text is padded on the right and longer text is not cut, so the widths
        // must be final before the first line is printed.
        std::printf("| %-*s | %-*s | %-*s |\n", static_cast<int>(widths[0]), a.c_str(),
                    static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str());
    };
    line("measure", "figure", "target");
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'));
    for (const Row& row : rows) {
        line(row.measure, row.figure, row.target);
    }
}

// One entry of the list below: the name that --only is compared with, and the function that
// returns its rows. The usage text in main spells the names out by hand, so a new entry needs
// adding there too.
struct Measure {
    const char* name;
    std::vector<Row> (*run)(const Settings&);
};

// In the order the table shows them.
constexpr Measure measures[] = {
    {"floor", brelon::bench::measure_door_over_floor},
    {"hand-off", brelon::bench::measure_lock_hand_offs},
    {"door", brelon::bench::measure_door_runs},
    {"waits", brelon::bench::measure_waits},
    {"queue", brelon::bench::measure_doors_in_turn},
    {"queue-waits", brelon::bench::measure_queue_waits},
    {"shared", brelon::bench::measure_shared_station},
    {"history", brelon::bench::measure_history_year},
    {"bridge-query", brelon::bench::measure_bridge_query},
    {"bridge-doors", brelon::bench::measure_bridge_doors},
    {"bridge-readings", brelon::bench::measure_bridge_readings},
};

}  // namespace

// Returns 2 for arguments it can't use, 1 when a measure throws and 0 otherwise. Rows are gathered
// first and printed together at the end, so a throw part way leaves the heading but no table.
int main(int argc, char** argv) {
    const char* quick_env = std::getenv("BRELON_BENCH_QUICK");
    // Only the exact value "1" counts; --quick can switch the quick run on as well, and no
    // argument switches it off.
    bool quick = quick_env != nullptr && std::strcmp(quick_env, "1") == 0;
    std::string only;        // one measure by its name; empty: all
    std::vector<int> rates;  // the station session's rates, when not the run's own
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            // The ++i consumes the value so that the loop doesn't read it as an option. An option
            // that comes last, without a value, fails the i + 1 < argc test and gets the usage
            // text.
            only = argv[++i];
        } else if (std::strcmp(argv[i], "--rates") == 0 && i + 1 < argc) {
            // For "2400,115200" strtol stops at the comma, the scan resumes one past it, and the
            // second number ends at the terminator. With "2400x" the next pass starts at the x and
            // yields 0, which is refused; that refusal also ends the loop where strtol can't
            // advance.
            for (const char* at = argv[++i]; *at != '\0';) {
                char* end = nullptr;
                rates.push_back(static_cast<int>(std::strtol(at, &end, 10)));
                at = *end == ',' ? end + 1 : end;
                if (rates.back() <= 0) {
                    std::fprintf(stderr, "%s: --rates takes bps such as 2400,115200\n", argv[0]);
                    return 2;
                }
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--rates BPS,...] [--only "
                         "floor|hand-off|door|waits|queue|queue-waits|shared|history|"
                         "bridge-query|bridge-doors|bridge-readings]\n",
                         argv[0]);
            return 2;
        }
    }
    Settings settings = settings_for(quick);
    // Applied after settings_for, so the given rates replace the quick run's list as well as the
    // full one's; queue_rates is not affected.
    if (!rates.empty()) {
        settings.floor_rates = rates;
    }
    std::printf("brelon benchmark%s\n\n", quick ? " (quick: one run each, short waits)" : "");
    // The measures can run for a long time, and buffered output would hold the heading back until
    // the table.
    std::fflush(stdout);
    try {
        std::vector<Row> rows;
        for (const Measure& measure : measures) {
            if (!only.empty() && only != measure.name) {
                continue;
            }
            for (Row& row : measure.run(settings)) {
                rows.push_back(std::move(row));
            }
        }
        print_table(rows);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "brelon_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
