// The benchmark's floor: the least a program can do for the door's query. It sends the 44
// commands of the door's query list to a station and reads each reply up to its CR, one byte
// for each blocking poll(), with nothing else around it. Prints the seconds from the first
// command to the last reply, the CPU seconds it used in between and the system calls it made.
// Usage: brelon_floor DEVICE
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "station/query.h"

namespace {

double seconds_on(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads up to the reply's CR, skipping LFs, a wait and a read for each byte; false when the
// station stays silent for 5 s. `calls` counts the system calls.
bool read_reply(int fd, long& calls) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ++calls;
        if (::poll(&p, 1, 5000) <= 0) {
            return false;
        }
        char byte = 0;
        ++calls;
        if (::read(fd, &byte, 1) == 1 && byte == '\r') {
            return true;  // the LF after it is the next reply's leading LF
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brelon_floor DEVICE\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios modes{};
    if (fd < 0 || ::tcgetattr(fd, &modes) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    ::cfmakeraw(&modes);
    ::tcsetattr(fd, TCSANOW, &modes);
    const double wall_start = seconds_on(CLOCK_MONOTONIC);
    const double cpu_start = seconds_on(CLOCK_PROCESS_CPUTIME_ID);
    long calls = 0;
    for (const brelon::station::QueryStep& step : brelon::station::query_steps) {
        const std::string command = std::string(step.command) + "\r\n";
        ++calls;
        if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()) ||
            !read_reply(fd, calls)) {
            std::fprintf(stderr, "brelon_floor: the station did not answer %s\n", command.c_str());
            return 1;
        }
    }
    const double wall = seconds_on(CLOCK_MONOTONIC) - wall_start;
    const double cpu = seconds_on(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    std::printf("%.6f %.6f %ld\n", wall, cpu, calls);
    return 0;
}
