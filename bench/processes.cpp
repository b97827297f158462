/*
 * Turns the text of /proc into figures for one process at the moment of the call. Nothing is kept
 * between calls, so a caller measures a window as the difference of two readings. The figures read
 * under task/ are sums over the threads listed just then, so a thread that has ended drops out of
 * them.
 */
#include "processes.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace brelon::bench {

double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The name may itself hold spaces and parentheses, so the last `)` marks its end; a stat file
    // that cannot be opened leaves the line empty and throws below.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        throw std::runtime_error("no /proc stat for process " + std::to_string(pid));
    }
    // After the name: state is field 3, utime and stime are fields 14 and 15.
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    for (int number = 3; number < 14; ++number) {
        fields >> field;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<double> process_run_seconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    unsigned long long total_ns = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long on_cpu_ns = 0;
        // One thread without a readable figure voids the whole sum, as a partial total would pass
        // for a small one.
        if (!(in >> on_cpu_ns)) {
            return std::nullopt;
        }
        total_ns += on_cpu_ns;
    }
    if (error) {
        return std::nullopt;
    }
    return static_cast<double>(total_ns) / 1e9;
}

long voluntary_switches(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                total += std::stol(line.substr(24));
            }
        }
    }
    return total;
}

}  // namespace brelon::bench
