// N local doors on one station, started one after another so that each has drawn its ticket
// before the next starts: when the last got its report, and the order they were served in; what
// waiting costs a door (wake-ups for the hand-offs ahead of it, CPU); and a door waiting for a
// device that a program outside the queue holds.
#include <sys/file.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "door_runs.h"
#include "measures.h"
#include "platform/descriptor.h"
#include "processes.h"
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

// A local door on `sim`'s station in a directory of its own (kept in `dirs`), its queue in
// `lock_dir`.
std::unique_ptr<ProgramRun> start_in_queue(std::vector<std::unique_ptr<TempDir>>& dirs,
                                           const StationSimRun& sim, const TempDir& lock_dir) {
    // The directory goes into the caller's `dirs`, not a local, because the door goes on using its
    // files after this call returns.
    dirs.push_back(std::make_unique<TempDir>());
    write_door_files(*dirs.back(), false);
    return std::make_unique<ProgramRun>(testing::RunOptions{
        BRELON_BIN,
        {},
        dirs.back()->path(),
        {{"BRELON_COM2", sim.endpoint()}, {"BRELON_LOCK_DIR", lock_dir.path().string()}}});
}

// Runs one queue from the first start to the last report. Doors are started one at a time, the
// next only when the one before is known to have asked, so door numbers are the order of asking
// and can be compared with the order of the reports.
Served serve_doors(int doors, int baud) {
    TempDir sim_dir;
    TempDir lock_dir;
    StationSimRun sim(sim_dir, {"--baud", std::to_string(baud)});
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<ProgramRun>> runs;
    std::vector<bool> served(doors, false);
    Served result;
    // A door counts as served once its first paging prompt shows. Doors are looked at in number
    // order, so two whose prompts appear between the same two calls are noted lowest number first;
    // the short sleeps between calls keep that gap small.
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
        runs.push_back(start_in_queue(dirs, sim, lock_dir));
        const auto until = Clock::now() + 20s;
        // A served door may have given up its ticket, so tickets and reports are added to count
        // the doors that have asked. With door 1 served and door 2 holding a ticket the sum is 2,
        // and starting door 3 has to bring it to 3.
        while (testing::tickets_in(lock_dir) + result.order.size() <
               static_cast<std::size_t>(door + 1)) {
            if (Clock::now() >= until) {
                throw std::runtime_error("a door drew no ticket");
            }
            note_served();
            std::this_thread::sleep_for(1ms);
        }
    }
    // The doors take turns on the station, so the time allowed grows with their number: 4 doors
    // get 4 times 60 s.
    const auto until = Clock::now() + session_timeout * doors;
    while (result.order.size() < static_cast<std::size_t>(doors)) {
        if (Clock::now() >= until) {
            throw std::runtime_error("not every door got its report");
        }
        note_served();
        std::this_thread::sleep_for(2ms);
    }
    // Taken before the doors are stopped, so that ending them adds nothing to the figure.
    result.last_s = std::chrono::duration<double>(Clock::now() - started).count();
    for (auto& run : runs) {
        stop(*run);
    }
    return result;
}

std::string order_text(const std::vector<int>& order) {
    // The expected order is 1, 2, 3 and so on up to the number served. An order of 1, 3, 2 differs
    // from it and gives "OUT OF ORDER: 1 3 2".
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
                // The first run's text stands unless a later run was out of order, so one bad run
                // among several still shows in the table.
                if (order.empty() || this_order.starts_with("OUT")) {
                    order = this_order;
                }
            }
            // Sorting serves the median, at index size / 2, and the range, from front to back.
            // With 4 runs the index is 2, the third smallest; at least one run is needed for the
            // index to exist.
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

namespace {

// The ticket numbers in a lock directory, smallest (the holder's) first.
std::vector<std::uint64_t> ticket_numbers(const TempDir& lock_dir) {
    std::vector<std::uint64_t> numbers;
    for (const auto& entry : std::filesystem::directory_iterator(lock_dir.path())) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.rfind('.');
        std::uint64_t number = 0;
        // A ticket's name ends in a dot and a number that runs to the end of the name: "a.12"
        // gives 12, while "a.12b" is passed over. The last condition rejects "a.", where the parse
        // stops at once but already stands at the end of the name.
        if (dot != std::string::npos &&
            std::from_chars(name.data() + dot + 1, name.data() + name.size(), number).ptr ==
                name.data() + name.size() &&
            dot + 1 < name.size()) {
            numbers.push_back(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

struct Sample {
    Clock::time_point at;
    long wake_ups = 0;
    double cpu_s = 0;
    std::size_t ahead = 0;  // tickets before the door's
};

Sample sample(pid_t pid, std::size_t ahead) {
    // The tick-based figure stands in where the kernel has no per-thread one. It is read in either
    // case, since the argument of value_or is evaluated before the call.
    return {Clock::now(), voluntary_switches(pid),
            process_run_seconds(pid).value_or(process_cpu_seconds(pid)), ahead};
}

// What waiting in a queue of N doors cost: the last door to ask, from when it settled in the
// queue until the door just ahead of it had the station; and every door's CPU while it waited
// (its ticket seen to its ticket the first) against all it used.
struct QueueWaits {
    long wake_ups = 0;
    double wall_s = 0;
    double cpu_s = 0;
    std::size_t hand_offs = 0;
    double waiting_cpu_s = 0;  // of all doors
    double all_cpu_s = 0;
};

// Starts N doors one after another, each once the one before has its ticket.
struct DoorsInQueue {
    // `runs`, `tickets` and `waiting_from` grow together, one entry a door, so an index means the
    // same door in each. `sim` is built from `sim_dir`, which therefore has to stay declared
    // before it.
    DoorsInQueue(int doors, int baud) : sim(sim_dir, {"--baud", std::to_string(baud)}) {
        for (int door = 0; door < doors; ++door) {
            runs.push_back(start_in_queue(dirs, sim, lock_dir));
            const auto until = Clock::now() + 20s;
            for (;;) {
                const auto numbers = ticket_numbers(lock_dir);
                // A new ticket is recognised by being larger than the last one recorded, so this
                // works whether or not earlier doors have already left the queue.
                if (!numbers.empty() && (tickets.empty() || numbers.back() > tickets.back())) {
                    tickets.push_back(numbers.back());
                    // The CPU used in starting up and drawing the ticket becomes the baseline, so
                    // that it is not counted as waiting.
                    waiting_from.push_back(process_run_seconds(runs.back()->pid()).value_or(0));
                    break;
                }
                if (Clock::now() >= until) {
                    throw std::runtime_error("a door drew no ticket");
                }
                // Early doors can reach the front while later ones are still being started, so
                // turns are noted here as well as in wait_in_queue.
                note_turns(numbers);
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    // The body runs before the members are destroyed, so the doors are stopped while the station,
    // the lock directory and their own directories still exist.
    ~DoorsInQueue() {
        for (auto& run : runs) {
            stop(*run);
        }
    }
    // Notes the CPU of the door whose ticket has become the first.
    void note_turns(const std::vector<std::uint64_t>& numbers) {
        // The size of `waited` is also the index of the next door to reach the front. It moves on
        // only when that door's ticket is seen as the smallest, so the callers have to poll more
        // often than turns change.
        const std::size_t door = waited.size();
        if (door < tickets.size() && !numbers.empty() && numbers.front() == tickets[door]) {
            waited.push_back(process_run_seconds(runs[door]->pid()).value_or(0) -
                             waiting_from[door]);
        }
    }
    TempDir sim_dir;
    TempDir lock_dir;
    StationSimRun sim;
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<ProgramRun>> runs;
    std::vector<std::uint64_t> tickets;  // each door's
    std::vector<double> waiting_from;    // CPU seconds when its ticket was seen
    std::vector<double> waited;          // CPU seconds it used until its ticket was the first
};

// Follows a full queue with one poll loop that does two jobs: it notes each door's CPU as its
// ticket comes first, and it keeps renewing the last door's closing sample while that door is
// still well back in the queue.
QueueWaits wait_in_queue(int doors, int baud) {
    DoorsInQueue queue(doors, baud);
    ProgramRun& last = *queue.runs.back();
    const std::uint64_t mine = queue.tickets.back();
    auto ahead_of_last = [&](const std::vector<std::uint64_t>& numbers) {
        return static_cast<std::size_t>(
            std::count_if(numbers.begin(), numbers.end(), [&](auto n) { return n < mine; }));
    };
    // Lets the last door finish what follows the drawing of its ticket, so the first sample
    // catches it already waiting.
    std::this_thread::sleep_for(settle);
    auto numbers = ticket_numbers(queue.lock_dir);
    const Sample first = sample(last.pid(), ahead_of_last(numbers));
    // If the last door never has more than one ticket ahead of it in the loop, `end` stays equal
    // to `first` and the differences come out as 0.
    Sample end = first;
    const auto until = Clock::now() + session_timeout * doors;
    while (queue.waited.size() < queue.runs.size()) {
        if (Clock::now() >= until) {
            throw std::runtime_error("not every door got its turn");
        }
        numbers = ticket_numbers(queue.lock_dir);
        queue.note_turns(numbers);
        // With one ticket ahead, the next hand-off is the last door's own turn, and its wake-up
        // and work for that are not part of waiting. The closing sample is therefore the latest
        // one with at least two tickets ahead.
        if (ahead_of_last(numbers) > 1) {
            end = sample(last.pid(), ahead_of_last(numbers));
        }
        std::this_thread::sleep_for(1ms);
    }
    // The total CPU below is to include the query and the report, so each door has to show its
    // prompt first. The doors are still running at that point, which keeps their /proc entries
    // readable.
    for (auto& run : queue.runs) {
        if (!run->wait_for(prompt, session_timeout)) {
            throw std::runtime_error("a door did not get its report");
        }
    }
    QueueWaits waits;
    waits.wake_ups = end.wake_ups - first.wake_ups;
    waits.wall_s = std::chrono::duration<double>(end.at - first.at).count();
    waits.cpu_s = end.cpu_s - first.cpu_s;
    // If the last of 4 doors had 3 tickets ahead at first and 2 at the closing sample, this is 1.
    waits.hand_offs = first.ahead - end.ahead;
    for (std::size_t door = 0; door < queue.runs.size(); ++door) {
        waits.waiting_cpu_s += queue.waited[door];
        waits.all_cpu_s += process_run_seconds(queue.runs[door]->pid()).value_or(0);
    }
    return waits;
}

// The median is taken for each figure separately, so two medians in one row may come from
// different runs. `runs` must not be empty; for an even count the upper of the two middle values
// is returned.
template <typename Figure>
double median(const std::vector<QueueWaits>& runs, Figure figure) {
    std::vector<double> values;
    for (const QueueWaits& run : runs) {
        values.push_back(figure(run));
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A local door whose station's device a program outside the queue keeps locked: its wake-ups
// while it waits, and that it gets the device once it is let go.
WindowFigures device_held_outside(const Settings& settings) {
    TempDir dir;
    TempDir lock_dir;
    write_door_files(dir, false);
    StationSimRun sim(dir);
    platform::Descriptor holder(::open(sim.endpoint().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    // LOCK_NB makes a device that is already locked an error at once instead of a wait. The lock
    // belongs to this open descriptor, so it lasts until `holder` is reset.
    if (!holder.valid() || ::flock(holder.get(), LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error("cannot lock the station's device " + sim.endpoint());
    }
    ProgramRun door = start_door(
        dir, {{"BRELON_COM2", sim.endpoint()}, {"BRELON_LOCK_DIR", lock_dir.path().string()}});
    const auto until = Clock::now() + 10s;
    // The ticket shows that the door has got as far as the queue; only after that and the settling
    // time does the window open, which keeps its start-up out of the figures.
    while (testing::tickets_in(lock_dir) < 1) {
        if (Clock::now() >= until) {
            throw std::runtime_error("the door did not take the station's turn: " + door.output());
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(settle);
    WindowFigures figures = figures_over(door.pid(), settings.lock_window);
    holder.reset();
    // The prompt shows that the door was waiting for the device during the window and was not
    // stuck for another reason.
    if (!door.wait_for(prompt, session_timeout)) {
        throw std::runtime_error("the door did not get the device once it was let go");
    }
    stop(door);
    return figures;
}

}  // namespace

std::vector<Row> measure_queue_waits(const Settings& settings) {
    constexpr int baud = 9600;
    std::vector<Row> rows;
    std::vector<QueueWaits> largest;
    for (int doors : settings.queue_wait_doors) {
        std::vector<QueueWaits> runs;
        for (int run = 0; run < settings.queue_runs; ++run) {
            runs.push_back(wait_in_queue(doors, baud));
        }
        // The figures in brackets are this first run's raw counts, while the rates before them are
        // medians over the runs.
        const QueueWaits& one = runs.front();
        rows.push_back(
            {format("the last of %d doors waiting, %d bps: wake-ups per hand-off ahead / a second",
                    doors, baud),
             format("%.3f / %.3f (%ld wake-ups, %zu hand-offs, %.1f s; %.4f %% of a core%s)",
                    median(runs,
                           [](const QueueWaits& w) {
                               // The divisor is at least 1, so a run without a hand-off gives its
                               // plain count of wake-ups; 6 wake-ups over 2 hand-offs give 3.
                               return static_cast<double>(w.wake_ups) /
                                      static_cast<double>(std::max<std::size_t>(w.hand_offs, 1));
                           }),
                    median(runs,
                           [](const QueueWaits& w) {
                               return static_cast<double>(w.wake_ups) / w.wall_s;
                           }),
                    one.wake_ups, one.hand_offs, one.wall_s,
                    median(runs, [](const QueueWaits& w) { return 100.0 * w.cpu_s / w.wall_s; }),
                    runs.size() > 1
                        ? format(", the first of %zu; medians shown", runs.size()).c_str()
                        : ""),
             "at most 1 + 0.1/s, the same at every N; CPU at most 0.01 % (N = 16)"});
        // Overwritten on each pass, so what remains are the runs of the last entry in
        // `queue_wait_doors`, which the row below names with back(). The list has to end with its
        // greatest number for these to be the largest queue's.
        largest = runs;
    }
    if (!largest.empty()) {
        rows.push_back(
            {format("CPU of all %d doors while waiting, share of all they used, %d bps",
                    settings.queue_wait_doors.back(), baud),
             format(
                 "%.2f %% (%.1f of %.1f ms, the first run)",
                 median(largest,
                        [](const QueueWaits& w) { return 100.0 * w.waiting_cpu_s / w.all_cpu_s; }),
                 largest.front().waiting_cpu_s * 1000, largest.front().all_cpu_s * 1000),
             "at most 5 %"});
    }
    std::vector<WindowFigures> held;
    for (int run = 0; run < settings.wait_runs; ++run) {
        held.push_back(device_held_outside(settings));
    }
    // The runs are ordered by wake-up rate alone and the middle one is shown whole, so its CPU
    // share and counts belong to the same run as its rate.
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
        return a.wake_ups_per_second() < b.wake_ups_per_second();
    });
    const WindowFigures& middle = held[held.size() / 2];
    rows.push_back(
        {"a door waiting for a device held outside the queue",
         format("%.2f wake-ups/s, %.4f %% of a core (%ld wake-ups in %.1f s)",
                middle.wake_ups_per_second(), middle.percent(), middle.wake_ups, middle.wall),
         "at most 1/s"});
    return rows;
}

}  // namespace brelon::bench
