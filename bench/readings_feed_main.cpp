// A roof's readings for the benchmark's station-bridge, as rtl_433 writes them on its standard
// output (JSON lines, local times): an outdoor sensor (temperature, humidity, wind, a rain
// total) and an indoor one with pressure, taking turns. First HOURS hours up to now at one event
// of each a minute, so that the bridge has a day to answer from; then RATE events a second with
// the time they are sent, until it is ended. Every event's values differ from those of the same
// sensor's last few hundred, so none is taken for rtl_433's repeat of a transmission.
// Usage: brelon_readings_feed HOURS RATE [COUNT_FILE]
// COUNT_FILE is rewritten every tenth of a second with how many events have been sent at RATE
// so far.
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr double day_s = 86400;

std::string local_time_text(std::time_t time) {
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

double swing(std::time_t time, double period_s) {
    return std::sin(static_cast<double>(time) * 2 * M_PI / period_s);
}

// Event `n` of the feed at `time`: even ones the outdoor sensor's, odd ones the indoor one's.
// The wobble (n / 2 % 500) makes 500 events of a sensor in a row differ; the rest moves as
// weather does, and the rain total grows by a tip every half hour from `first`, the feed's
// first time.
std::string event(std::time_t time, long n, std::time_t first) {
    const double wobble = static_cast<double>(n / 2 % 500) / 500;
    char text[400];
    if (n % 2 == 0) {
        const double wind = 3 + 2 * swing(time, 5400) + wobble;
        const double rain_mm = 20 + 0.4 * static_cast<double>((time - first) / 1800);
        std::snprintf(text, sizeof text,
                      "{\"time\" : \"%s\", \"model\" : \"Bresser-5in1\", \"id\" : 1, "
                      "\"battery_ok\" : 1, \"temperature_C\" : %.3f, \"humidity\" : %d, "
                      "\"wind_max_m_s\" : %.3f, \"wind_avg_m_s\" : %.3f, \"wind_dir_deg\" : %d, "
                      "\"rain_mm\" : %.1f, \"mic\" : \"CHECKSUM\"}\n",
                      local_time_text(time).c_str(), 12 + 6 * swing(time, day_s) + wobble,
                      static_cast<int>(70 + 15 * swing(time, day_s / 2)), wind * 1.6, wind,
                      static_cast<int>(time / 60 * 7 % 360), rain_mm);
    } else {
        std::snprintf(text, sizeof text,
                      "{\"time\" : \"%s\", \"model\" : \"Fineoffset-WH32B\", \"id\" : 2, "
                      "\"battery_ok\" : 1, \"temperature_C\" : %.3f, \"humidity\" : %d, "
                      "\"pressure_hPa\" : %.3f, \"mic\" : \"CRC\"}\n",
                      local_time_text(time).c_str(), 21 + swing(time, day_s) + wobble,
                      static_cast<int>(45 + 5 * swing(time, day_s)),
                      1013 + 6 * swing(time, 2 * day_s) + wobble);
    }
    return text;
}

bool send(const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
}

void tell_count(const std::string& path, long count) {
    if (path.empty()) {
        return;
    }
    const std::string partial = path + ".partial";
    std::ofstream(partial) << count << "\n";
    std::filesystem::rename(partial, path);
}

timespec after(const timespec& start, double seconds) {
    const double whole = std::floor(seconds);
    timespec at{start.tv_sec + static_cast<std::time_t>(whole),
                start.tv_nsec + static_cast<long>((seconds - whole) * 1e9)};
    if (at.tv_nsec >= 1'000'000'000) {
        at.tv_sec += 1;
        at.tv_nsec -= 1'000'000'000;
    }
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s HOURS RATE [COUNT_FILE]\n", argv[0]);
        return 2;
    }
    const long hours = std::atol(argv[1]);
    const double rate = std::atof(argv[2]);
    const std::string count_file = argc == 4 ? argv[3] : "";
    if (hours < 0 || rate <= 0) {
        std::fprintf(stderr, "%s: HOURS at least 0, RATE above 0\n", argv[0]);
        return 2;
    }
    const std::time_t now = std::time(nullptr);
    const std::time_t first = now - hours * 3600;
    long n = 0;
    for (std::time_t at = first; at < now; at += 60) {
        if (!send(event(at, n++, first)) || !send(event(at, n++, first))) {
            return 1;
        }
    }
    std::fflush(stdout);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (long live = 0;; ++live) {
        const timespec due = after(start, static_cast<double>(live) / rate);
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        if (!send(event(std::time(nullptr), n++, first)) || std::fflush(stdout) != 0) {
            return 1;  // the bridge is gone
        }
        const auto tenth = [rate](long events) {
            return std::floor(static_cast<double>(events) * 10 / rate);
        };
        if (tenth(live + 1) != tenth(live)) {
            tell_count(count_file, live + 1);
        }
    }
}
