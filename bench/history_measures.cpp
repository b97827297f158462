// The bridge's history over a year: one reading a minute of every quantity written as the
// bridge writes them, then the database's size, and a restart's peak memory and the time until
// the day's extremes are answered.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/history.h"
#include "measures.h"
#include "support/program_run.h"
#include "support/wall_clock.h"

namespace brelon::bench {

namespace {

using bridge::Quantity;
using bridge::Reading;
using namespace std::chrono_literals;

// A value a minute that moves as weather does: a daily swing, a slower one over the year and a
// little noise, so the database stores numbers of a real station's sizes.
Reading reading_at(Quantity quantity, bridge::Seconds time, long minute) {
    const double day = std::sin(static_cast<double>(minute) * 2 * M_PI / 1440);
    const double season = std::sin(static_cast<double>(minute) * 2 * M_PI / 525600);
    const double noise = static_cast<double>((minute * 7919) % 101 - 50) / 100;
    struct Shape {
        double base, daily, yearly;
    };
    constexpr Shape shapes[] = {
        {12, 6, 10},      // outdoor temperature
        {70, 15, 5},      // outdoor humidity
        {21, 1, 1},       // indoor temperature
        {45, 5, 5},       // indoor humidity
        {1013, 3, 8},     // pressure
        {3, 2, 1},        // wind average
        {6, 4, 2},        // wind gust
        {0.1, 0.1, 0.1},  // rain
        {1, 1, 1},        // rain rate
    };
    const Shape& shape = shapes[static_cast<std::size_t>(quantity)];
    Reading reading{quantity,
                    std::max(0.0, shape.base + shape.daily * day + shape.yearly * season + noise),
                    std::nullopt, time, "Bench/1"};
    if (quantity == Quantity::rain || quantity == Quantity::rain_rate) {
        reading.value = minute % 97 == 0 ? std::round(reading.value * 10) / 10 : 0;  // showers
    }
    if (quantity == Quantity::wind_average || quantity == Quantity::wind_gust) {
        reading.direction_deg = static_cast<double>((minute * 37) % 3600) / 10;
    }
    return reading;
}

// Writes `minutes` minutes of readings ending at `end`, an hour in each call as a weather
// station's messages would come in a burst after a pause.
void write_readings(const std::string& path, bridge::Seconds end, long minutes,
                    std::span<const Quantity> quantities) {
    testing::SetWallClock clock(end, 0min);
    platform::NoLog log;
    bridge::History history({path, 400, std::nullopt}, clock, log);
    std::vector<Reading> hour;
    for (long minute = 0; minute < minutes; ++minute) {
        const bridge::Seconds time = end - std::chrono::minutes(minutes - minute);
        for (Quantity quantity : quantities) {
            hour.push_back(reading_at(quantity, time, minute));
        }
        if (minute % 60 == 59 || minute + 1 == minutes) {
            history.record(hour);
            hour.clear();
        }
    }
}

struct Restart {
    double answered_ms = 0;
    double each_us = 0;  // an answer given again, from memory
    long peak_kib = 0;
    long no_data = 0;
};

Restart restart(const std::string& path, bridge::Seconds at) {
    testing::RunOptions options;
    options.program = BRELON_HISTORY_RESTART_BIN;
    options.arguments = {path, std::to_string(at.time_since_epoch().count())};
    testing::ProgramRun run(options);
    if (run.wait_exit(60s) != 0) {
        throw std::runtime_error("the history's restart failed: " + run.output());
    }
    const std::string output = run.output();
    Restart figures;
    const std::size_t at_figures = output.find("answered_ms=");
    if (at_figures == std::string::npos ||
        std::sscanf(output.c_str() + at_figures,
                    "answered_ms=%lf each_us=%lf no_data=%ld peak_kib=%ld", &figures.answered_ms,
                    &figures.each_us, &figures.no_data, &figures.peak_kib) != 4) {
        throw std::runtime_error("the history's restart said: " + output);
    }
    return figures;
}

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
    return text;
}

}  // namespace

std::vector<Row> measure_history_year(const Settings& settings) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "history.sqlite").string();
    const bridge::Seconds end = testing::local_moment(2026, 7, 14, 13, 45, 0, 0min);
    const long days = settings.quick ? 7 : 365;
    write_readings(path, end, days * 1440, bridge::all_quantities);
    const auto size = static_cast<double>(std::filesystem::file_size(path));
    const double quantities = std::size(bridge::all_quantities);
    // The gust takes the most room: a speed and a direction in every row.
    const std::string gust_path = (dir.path() / "gust.sqlite").string();
    const Quantity gust[] = {Quantity::wind_gust};
    write_readings(gust_path, end, days * 1440, gust);
    const auto gust_size = static_cast<double>(std::filesystem::file_size(gust_path));

    std::vector<Restart> restarts;
    for (int i = 0; i < (settings.quick ? 1 : 5); ++i) {
        restarts.push_back(restart(path, end));
    }
    std::sort(restarts.begin(), restarts.end(),
              [](const Restart& a, const Restart& b) { return a.answered_ms < b.answered_ms; });
    const Restart& median = restarts[restarts.size() / 2];
    long peak_kib = 0;
    for (const Restart& r : restarts) {
        peak_kib = std::max(peak_kib, r.peak_kib);
    }
    if (median.no_data != 0) {
        throw std::runtime_error("the restarted history lacked " + std::to_string(median.no_data) +
                                 " answers");
    }
    const std::string span = std::to_string(days) + " days of a reading a minute";
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f ms", median.answered_ms);
    char each_us[32];
    std::snprintf(each_us, sizeof each_us, "%.2f us", median.each_us);
    return {
        {"history: database per quantity (all " +
             std::to_string(std::size(bridge::all_quantities)) + "), " + span,
         megabytes(size / quantities), settings.quick ? "-" : "at most 10 MB"},
        {"history: database of the gust alone, " + span, megabytes(gust_size),
         settings.quick ? "-" : "at most 10 MB"},
        {"history: peak memory of a restart (open, load, 36 answers)",
         megabytes(static_cast<double>(peak_kib) * 1024), "at most 16 MB"},
        {"history: open, load and the day's extremes after a restart", ms, "at most 100 ms"},
        {"history: one answer from memory (the mean over the 36 reading commands)", each_us,
         "microseconds"},
    };
}

}  // namespace brelon::bench
