#include "platform/clock.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "platform/descriptor.h"

namespace brelon::platform {

std::string time_text(const ClockReading& r) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", r.hour % 100, r.minute % 100,
                  r.second % 100);
    return text;
}

ClockReading SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    ClockReading r;
    r.year = local.tm_year + 1900;
    r.month = local.tm_mon + 1;
    r.day = local.tm_mday;
    r.hour = local.tm_hour;
    r.minute = local.tm_min;
    r.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    r.seconds_since_midnight = r.hour * 3600.0 + r.minute * 60.0 + r.second + ts.tv_nsec / 1e9;
    return r;
}

int64_t SystemClock::monotonic_ms() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemClock::wait_for_input(std::span<const int> fds, int milliseconds) {
    wait_readable(fds, milliseconds);
}

}  // namespace brelon::platform
