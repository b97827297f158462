// N local doors on one station, started one after another so that each has drawn its ticket
// before the next starts: when the last got its report, and the order they were served in.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "door_runs.h"
#include "measures.h"
#include "support/station_sim_run.h"

namespace brelon::bench {

namespace {

using testing::ProgramRun;
using testing::StationSimRun;
using testing::TempDir;

struct Served {
    double last_s = 0;       // from the first door's start to the last door's report
    std::vector<int> order;  // door numbers (from 1, in the order they asked), as served
};

Served serve_doors(int doors, int baud) {
    TempDir sim_dir;
    TempDir lock_dir;
    StationSimRun sim(sim_dir, {"--baud", std::to_string(baud)});
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<ProgramRun>> runs;
    std::vector<bool> served(doors, false);
    Served result;
    auto note_served = [&] {
        for (int door = 0; door < static_cast<int>(runs.size()); ++door) {
            if (!served[door] && runs[door]->count(prompt) > 0) {
                served[door] = true;
                result.order.push_back(door + 1);
            }
        }
    };
    const Clock::time_point started = Clock::now();
    for (int door = 0; door < doors; ++door) {
        dirs.push_back(std::make_unique<TempDir>());
        write_door_files(*dirs.back(), false);
        runs.push_back(std::make_unique<ProgramRun>(testing::RunOptions{
            BRELON_BIN,
            {},
            dirs.back()->path(),
            {{"BRELON_COM2", sim.endpoint()}, {"BRELON_LOCK_DIR", lock_dir.path().string()}}}));
        const auto until = Clock::now() + 20s;
        while (testing::tickets_in(lock_dir) + result.order.size() <
               static_cast<std::size_t>(door + 1)) {
            if (Clock::now() >= until) {
                throw std::runtime_error("a door drew no ticket");
            }
            note_served();
            std::this_thread::sleep_for(1ms);
        }
    }
    const auto until = Clock::now() + session_timeout * doors;
    while (result.order.size() < static_cast<std::size_t>(doors)) {
        if (Clock::now() >= until) {
            throw std::runtime_error("not every door got its report");
        }
        note_served();
        std::this_thread::sleep_for(2ms);
    }
    result.last_s = std::chrono::duration<double>(Clock::now() - started).count();
    for (auto& run : runs) {
        stop(*run);
    }
    return result;
}

std::string order_text(const std::vector<int>& order) {
    std::vector<int> asked(order.size());
    std::iota(asked.begin(), asked.end(), 1);
    if (order == asked) {
        return format("served 1-%zu in the order they asked", order.size());
    }
    std::string text = "OUT OF ORDER:";
    for (int door : order) {
        text += " " + std::to_string(door);
    }
    return text;
}

}  // namespace

std::vector<Row> measure_doors_in_turn(const Settings& settings) {
    std::vector<Row> rows;
    for (int baud : settings.queue_rates) {
        for (int doors : settings.queue_doors) {
            std::vector<double> last;
            std::string order;
            for (int run = 0; run < settings.queue_runs; ++run) {
                const Served served = serve_doors(doors, baud);
                last.push_back(served.last_s);
                const std::string this_order = order_text(served.order);
                if (order.empty() || this_order.starts_with("OUT")) {
                    order = this_order;
                }
            }
            std::sort(last.begin(), last.end());
            std::string figure = format("%.2f s, %.2f s a door; %s", last[last.size() / 2],
                                        last[last.size() / 2] / doors, order.c_str());
            if (last.size() > 1) {
                figure +=
                    format(" (median of %zu, %.2f-%.2f s)", last.size(), last.front(), last.back());
            }
            rows.push_back({format("last of %d doors to get its report, %d bps", doors, baud),
                            figure, "in the order they asked"});
        }
    }
    return rows;
}

}  // namespace brelon::bench
