// The clock: local time of day and date, the monotonic clock every deadline is counted on, and
// the waits of the programs' own pauses, so that tests can drive them with a fake clock; and the
// pauses counted on the time of day.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "platform/descriptor.h"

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
    // The wall clock as a point in time, for what is stored and compared across programs
    // (when readings were taken, how old they are).
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
    // How far local time was ahead of UTC at `when`, daylight saving time included, as now()
    // counts local time: the system's time zone unless a clock says otherwise.
    virtual std::chrono::seconds local_offset_at(std::chrono::system_clock::time_point when) const;
    // Sleeps up to `milliseconds` (-1: for as long as it takes), returning early when one of
    // `fds` (-1 entries skipped) becomes readable.
    virtual void wait_for_input(std::span<const int> fds, int milliseconds) = 0;
    // Sleeps as wait_for_input does and sets `readable[i]` (as long as `fds`) to whether fds[i]
    // was readable when it returned, so that nothing need be asked again. False when this
    // clock cannot tell: `readable` is then left as it was.
    virtual bool wait_for_input_telling(std::span<const int> fds, int milliseconds,
                                        std::span<bool> readable) {
        (void)readable;
        wait_for_input(fds, milliseconds);
        return false;
    }
    // As wait_for_input, and returning too once the wall clock reaches `wall_deadline` or is
    // set: a deadline on the wall clock moves when the clock steps (NTP, the operator), and the
    // caller counts again. This one sleeps at most wall_sleep_bound_ms at a time toward it, which
    // bounds how late a step is followed.
    virtual void wait_for_input_or_wall(std::span<const int> fds, int milliseconds,
                                        std::chrono::system_clock::time_point wall_deadline);
};

// The longest sleep toward a wall-clock deadline where the clock cannot tell of a step.
inline constexpr int wall_sleep_bound_ms = 60000;

// Milliseconds from `now` until `deadline`, rounded up, at least 0 and at most INT_MAX.
int wall_ms_until(std::chrono::system_clock::time_point now,
                  std::chrono::system_clock::time_point deadline);

// The monotonic clock above as a std::chrono clock, for deadlines kept as time points.
struct MonotonicClock {
    using rep = int64_t;
    using period = std::milli;
    using duration = std::chrono::milliseconds;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;
    static time_point now();
};

// The kernel's clocks. A sleep toward a wall-clock deadline is a timer on the real-time clock
// that the kernel cancels when the clock is set, so it neither wakes before the deadline nor
// misses a step; without such a timer it sleeps as the base class does.
class SystemClock final : public Clock {
  public:
    ClockReading now() const override;
    int64_t monotonic_ms() const override;
    std::chrono::system_clock::time_point wall_now() const override;
    void wait_for_input(std::span<const int> fds, int milliseconds) override;
    bool wait_for_input_telling(std::span<const int> fds, int milliseconds,
                                std::span<bool> readable) override;
    void wait_for_input_or_wall(std::span<const int> fds, int milliseconds,
                                std::chrono::system_clock::time_point wall_deadline) override;

  private:
    // Arms the wall timer at `deadline`; false when there is none to arm.
    bool arm_wall_timer(std::chrono::system_clock::time_point deadline);

    Descriptor wall_timer_;  // a timerfd, made at the first sleep toward a wall deadline
    bool wall_timer_failed_ = false;
};

// A pause counted as the DOS programs counted theirs: `count` changes of the time of day's
// whole second (unit_ms 1000) or tenth (unit_ms 100), so a pause of n seconds lasts more than
// n - 1 and at most n. It sleeps straight to the change that ends it; a wall clock that is
// frozen or set back cannot hold it, for it never lasts longer than count units on the
// monotonic clock.
class CountedPause {
  public:
    CountedPause(Clock& clock, int count, int unit_ms);
    bool over() const;
    // One sleep toward the end of the pause; returns early when one of `fds` (-1 entries
    // skipped) becomes readable. Nothing when the pause is over.
    void sleep(std::span<const int> fds);

  private:
    int64_t time_of_day_ms() const;

    Clock& clock_;
    int64_t unit_ms_;
    int64_t remaining_;       // changes still to come
    int64_t deadline_ms_;     // monotonic
    int64_t looked_wall_ms_;  // the time of day at the last look
    int64_t looked_mono_ms_;  // the monotonic clock then
    bool wall_keeps_pace_ = true;
};

}  // namespace brelon::platform
