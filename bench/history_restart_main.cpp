// A restart of the bridge's history, for the benchmark: opens the database given, loads the
// last hours and answers the door's reading commands on a clock set to the moment given, then
// prints how long that took and its own peak memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "bridge/history.h"
#include "bridge/station_answers.h"
#include "support/wall_clock.h"

namespace {

constexpr const char* reading_commands[] = {
    "ATRB",   "ATRBH",  "ATRBL",  "ATRBR",  "ATRBr",  "ATRHO",  "ATRHOH", "ATRHOL", "ATRHOR",
    "ATRHOr", "ATRHI",  "ATRHIH", "ATRHIL", "ATRHIR", "ATRHIr", "ATRR",   "ATRRR",  "ATRRI",
    "ATRTO",  "ATRTOH", "ATRTOL", "ATRTOR", "ATRTOr", "ATRTI",  "ATRTIH", "ATRTIL", "ATRTIR",
    "ATRTIr", "ATRWA",  "ATRWAH", "ATRWAL", "ATRWCA", "ATRWCG", "ATRWG",  "ATRWGH", "ATRWGL",
};

long own_peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATABASE UNIX-TIME\n", argv[0]);
        return 2;
    }
    try {
        using namespace std::chrono;
        brelon::testing::SetWallClock clock(sys_seconds(seconds(std::atoll(argv[2]))), minutes(0));
        brelon::platform::NoLog log;
        const auto began = steady_clock::now();
        brelon::bridge::History history({argv[1], 400, std::nullopt}, clock, log);
        brelon::bridge::StationAnswers answers(history, clock, log);
        std::size_t no_data = 0;
        for (const char* command : reading_commands) {
            no_data += answers.answer(command).find("-32768") != std::string::npos ? 1 : 0;
        }
        const auto answered = steady_clock::now();
        // Once more, from memory alone.
        for (const char* command : reading_commands) {
            no_data += answers.answer(command).find("-32768") != std::string::npos ? 1 : 0;
        }
        const double ms = duration<double, std::milli>(answered - began).count();
        const double each_us =
            duration<double, std::micro>(steady_clock::now() - answered).count() /
            static_cast<double>(std::size(reading_commands));
        std::printf("answered_ms=%.3f each_us=%.2f no_data=%zu peak_kib=%ld\n", ms, each_us,
                    no_data, own_peak_kib());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
