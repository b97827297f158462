// One station for many nodes: remote doors started together on one station-sim, each with its
// own caller, waiting their turns (or sharing one query through a readings file); and the wait
// for the not-answering line when the station cannot answer.
#include <signal.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "door_runs.h"
#include "measures.h"
#include "support/program_run.h"
#include "support/station_sim_run.h"

namespace brelon::bench {

namespace {

using testing::StationSimRun;
using testing::TempDir;
const std::string not_answering_text = " Station not answering: ";
constexpr int bits_per_byte = 10;

// Seconds from the start until the last-served door's caller has the end of its report: the
// doors started together on one station at `baud`, sharing a readings file or not.
double last_report_seconds(const Settings& settings, bool shared) {
    TempDir station_dir;
    TempDir lock_dir;
    TempDir store_dir;
    StationSimRun sim(station_dir, {"--baud", std::to_string(settings.shared_baud)});
    std::vector<std::string> config;
    if (shared) {
        config = {"READINGS=" + (store_dir.path() / "readings.json").string(), "READINGSAGE=60"};
    }
    RemoteNodes nodes;
    for (int i = 0; i < settings.shared_doors; ++i) {
        nodes.push_back(std::make_unique<RemoteNode>(sim.endpoint(), config, lock_dir));
    }
    const auto bound = std::chrono::seconds(30 + 10 * settings.shared_doors);
    // Looking through every caller's text costs the machine: 5 ms is fine against seconds.
    const std::vector<double> seconds = seconds_until(nodes, pause_text, bound, 5ms);
    end_sessions(nodes);
    const std::size_t queries = shared ? 1 : nodes.size();
    if (sim.commands().size() != queries * testing::query_commands().size()) {
        throw std::runtime_error("the station did not get " + std::to_string(queries) +
                                 " whole queries");
    }
    return *std::max_element(seconds.begin(), seconds.end());
}

// Seconds from a door's start until its caller is told the station is not answering.
std::vector<double> not_answering_seconds(const Settings& settings, bool silent) {
    std::vector<double> seconds;
    for (int run = 0; run < settings.not_answering_runs; ++run) {
        TempDir station_dir;
        TempDir lock_dir;
        StationSimRun sim(station_dir, {"--silent"});
        RemoteNodes nodes;
        nodes.push_back(
            std::make_unique<RemoteNode>(silent ? sim.endpoint() : "/dev/brelon-no-such-device",
                                         std::vector<std::string>{}, lock_dir));
        seconds.push_back(seconds_until(nodes, not_answering_text, 30s, 1ms).front());
        nodes.front()->door->signal(SIGTERM);
        nodes.front()->door->wait_exit(5s);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

std::string seconds_figure(const std::vector<double>& sorted, const char* unit_format,
                           double scale) {
    std::string figure = format(unit_format, sorted[sorted.size() / 2] * scale);
    if (sorted.size() > 1) {
        figure += format(" (median of %zu)", sorted.size());
    }
    return figure;
}

}  // namespace

std::vector<Row> measure_shared_station(const Settings& settings) {
    std::size_t bytes = 0;
    {
        TempDir dir;
        StationSimRun unpaced(dir);
        bytes = query_wire_bytes(unpaced.endpoint());
    }
    const double wire = static_cast<double>(bytes) * bits_per_byte / settings.shared_baud;
    const int doors = settings.shared_doors;
    std::vector<Row> rows;
    const double queued = last_report_seconds(settings, false);
    rows.push_back(
        {format("door %d of %d at %d bps: start to the end of its report", doors, doors,
                settings.shared_baud),
         format("%.2f s (%.2f s a door; a query's wire time %.2f s)", queued, queued / doors, wire),
         format("under %.1f s (%d x 1.10 x wire)", doors * 1.10 * wire, doors)});
    const double shared = last_report_seconds(settings, true);
    rows.push_back({format("the same, sharing a readings file (READINGSAGE=60)"),
                    format("%.2f s (one query for all %d)", shared, doors),
                    format("under %.1f s (1.10 x wire + 1 s)", 1.10 * wire + 1.0)});

    rows.push_back({"caller's wait for the not-answering line, silent station (500 ms cycle)",
                    seconds_figure(not_answering_seconds(settings, true), "%.2f s", 1.0),
                    "about 4 cycles: 2 s"});
    rows.push_back({"caller's wait for the not-answering line, port cannot be opened",
                    seconds_figure(not_answering_seconds(settings, false), "%.0f ms", 1000.0),
                    "under 100 ms"});
    return rows;
}

}  // namespace brelon::bench
