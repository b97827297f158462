#include "platform/clock.h"

#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/descriptor.h"
#include "platform/system_calls.h"

namespace brelon::platform {

std::string time_text(const ClockReading& r) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", r.hour % 100, r.minute % 100,
                  r.second % 100);
    return text;
}

ClockReading SystemClock::now() const {
    timespec ts{};
    system_calls().clock_gettime(CLOCK_REALTIME, &ts);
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

std::chrono::seconds Clock::local_offset_at(std::chrono::system_clock::time_point when) const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return std::chrono::seconds(local.tm_gmtoff);
}

MonotonicClock::time_point MonotonicClock::now() {
    return time_point(duration(monotonic_now_ms()));
}

int64_t SystemClock::monotonic_ms() const {
    return monotonic_now_ms();
}

std::chrono::system_clock::time_point SystemClock::wall_now() const {
    return wall_clock_now();
}

void SystemClock::wait_for_input(std::span<const int> fds, int milliseconds) {
    wait_readable(fds, milliseconds);
}

bool SystemClock::wait_for_input_telling(std::span<const int> fds, int milliseconds,
                                         std::span<bool> readable) {
    wait_readable_each(fds, milliseconds, readable);
    return true;
}


int wall_ms_until(std::chrono::system_clock::time_point now,
                  std::chrono::system_clock::time_point deadline) {
    using std::chrono::milliseconds;
    if (deadline <= now) {
        return 0;
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

namespace {

// A bound of -1 is none; the nearer of two bounds.
int nearer_bound_ms(int a, int b) {
    if (a < 0) {
        return b;
    }
    return b < 0 ? a : std::min(a, b);
}

}  // namespace

void Clock::wait_for_input_or_wall(std::span<const int> fds, int milliseconds,
                                   std::chrono::system_clock::time_point wall_deadline) {
    const int to_wall = std::min(wall_ms_until(wall_now(), wall_deadline), wall_sleep_bound_ms);
    wait_for_input(fds, nearer_bound_ms(milliseconds, to_wall));
}

bool SystemClock::arm_wall_timer(std::chrono::system_clock::time_point deadline) {
    if (!wall_timer_.valid() && !wall_timer_failed_) {
        wall_timer_.reset(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
        wall_timer_failed_ = !wall_timer_.valid();
    }
    if (!wall_timer_.valid()) {
        return false;
    }
    const auto since_epoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(seconds.count());
    at.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    if (at.it_value.tv_sec <= 0 && at.it_value.tv_nsec == 0) {
        at.it_value.tv_nsec = 1;  // zero would disarm it
    }
    if (system_calls().timerfd_settime(
            wall_timer_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr) != 0) {
        // A clock set between the reading and the arming answers ECANCELED: counted again
        // at once, as after a wake.
        return errno == ECANCELED;
    }
    return true;
}

void SystemClock::wait_for_input_or_wall(std::span<const int> fds, int milliseconds,
                                         std::chrono::system_clock::time_point wall_deadline) {
    const int to_wall = wall_ms_until(wall_now(), wall_deadline);
    if (to_wall == 0) {
        return;
    }
    if (!arm_wall_timer(wall_deadline)) {
        Clock::wait_for_input_or_wall(fds, milliseconds, wall_deadline);
        return;
    }
    std::array<int, max_waited_descriptors> with_timer{};
    with_timer.fill(-1);
    std::size_t count = 0;
    for (int fd : fds) {
        if (fd >= 0 && count + 1 < with_timer.size()) {
            with_timer[count++] = fd;
        }
    }
    with_timer[count++] = wall_timer_.get();
    // The timer fires at the deadline or when the clock is set; the bound to the deadline as it
    // stands now ends the sleep on a clock that a test moves, where the timer never fires.
    wait_readable(std::span<const int>(with_timer.data(), count),
                  nearer_bound_ms(milliseconds, to_wall));
    uint64_t expirations = 0;
    // Disarmed by the read; the next sleep arms it anew (ECANCELED after a step).
    [[maybe_unused]] ssize_t ignored =
        system_calls().read(wall_timer_.get(), &expirations, sizeof expirations);
}

namespace {

constexpr int64_t day_ms = 86400 * 1000;

}  // namespace

CountedPause::CountedPause(Clock& clock, int count, int unit_ms)
    : clock_(clock),
      unit_ms_(std::max(unit_ms, 1)),
      remaining_(std::max(count, 0)),
      deadline_ms_(clock.monotonic_ms() + remaining_ * unit_ms_),
      looked_wall_ms_(time_of_day_ms()),
      looked_mono_ms_(clock.monotonic_ms()) {}

int64_t CountedPause::time_of_day_ms() const {
    return static_cast<int64_t>(std::floor(clock_.now().seconds_since_midnight * 1000));
}

bool CountedPause::over() const {
    return remaining_ <= 0 || clock_.monotonic_ms() >= deadline_ms_;
}

void CountedPause::sleep(std::span<const int> fds) {
    if (over()) {
        return;
    }
    const int64_t until_deadline = deadline_ms_ - clock_.monotonic_ms();
    int64_t wait_ms = until_deadline;
    if (wall_keeps_pace_) {
        // To just past the change that ends the pause.
        const int64_t last_change = (looked_wall_ms_ / unit_ms_ + remaining_) * unit_ms_;
        wait_ms = std::min(wait_ms, last_change - looked_wall_ms_ + 1);
    }
    clock_.wait_for_input(fds, static_cast<int>(std::max<int64_t>(wait_ms, 0)));

    const int64_t wall = time_of_day_ms();
    const int64_t mono = clock_.monotonic_ms();
    int64_t moved = wall - looked_wall_ms_;
    if (moved < -day_ms / 2) {
        moved += day_ms;  // past midnight
    }
    const int64_t slept = mono - looked_mono_ms_;
    const int64_t changes = wall / unit_ms_ - looked_wall_ms_ / unit_ms_;
    if (moved > 0) {
        // A clock set forward counts as one change more than the time slept holds, as a look
        // every few milliseconds would have seen it.
        const int64_t passed = (changes < 0 ? changes + day_ms / unit_ms_ : changes);
        remaining_ -= std::min(passed, slept / unit_ms_ + 1);
    } else if (moved < 0 && changes != 0) {
        remaining_ -= 1;  // set back: the time of day changed once
    }
    // A wall clock that did not move with the monotonic one is not waited on again: the
    // monotonic bound ends the pause.
    if (moved < slept / 2) {
        wall_keeps_pace_ = false;
    }
    looked_wall_ms_ = wall;
    looked_mono_ms_ = mono;
}

}  // namespace brelon::platform
