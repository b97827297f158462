// The clock: local time of day and date, and the one place where the programs sleep, so that
// tests can drive every wait with a fake clock.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace brelon::platform {

struct ClockReading {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    double seconds_since_midnight = 0;  // with the fraction of the current second
};

std::string time_text(const ClockReading& reading);  // HH:MM:SS

class Clock {
  public:
    virtual ~Clock() = default;
    virtual ClockReading now() const = 0;
    // Milliseconds on a clock that never jumps (neither set back nor frozen with the wall
    // clock): what every wait's deadline is counted on.
    virtual int64_t monotonic_ms() const = 0;
    // Sleeps up to `milliseconds`, returning early when one of `fds` (-1 entries skipped)
    // becomes readable.
    virtual void wait_for_input(std::span<const int> fds, int milliseconds) = 0;
};

class SystemClock final : public Clock {
  public:
    ClockReading now() const override;
    int64_t monotonic_ms() const override;
    void wait_for_input(std::span<const int> fds, int milliseconds) override;
};

}  // namespace brelon::platform
