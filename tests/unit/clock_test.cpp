// The counted pauses on a fake clock: they end when the time of day has changed as often as
// they count, sleep straight to that change, and end by the monotonic clock when the wall
// clock is frozen, set back or set forward; and the door's and quilmar's pauses built on them.
// The system clock's sleep toward a wall-clock deadline, on the kernel's timer.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "door/local_console.h"
#include "platform/descriptor.h"
#include "reset/reset_utility.h"
#include "support/door_in_process.h"
#include "support/fakes.h"

namespace brelon::testing {
namespace {

// The fake clock woken early by something every `wake_ms` at most (a signal, a descriptor),
// and `on_wake` run after every wait: to set the time of day in the middle of a pause.
class EarlyWakingClock final : public platform::Clock {
  public:
    EarlyWakingClock(FakeClock& fake, int wake_ms, std::function<void(FakeClock&, int)> on_wake)
        : fake_(fake), wake_ms_(wake_ms), on_wake_(std::move(on_wake)) {}
    platform::ClockReading now() const override { return fake_.now(); }
    int64_t monotonic_ms() const override { return fake_.monotonic_ms(); }
    std::chrono::system_clock::time_point wall_now() const override { return fake_.wall_now(); }
    void wait_for_input(std::span<const int> fds, int milliseconds) override {
        fake_.wait_for_input(fds, wake_ms_ > 0 ? std::min(milliseconds, wake_ms_) : milliseconds);
        if (on_wake_) {
            on_wake_(fake_, ++wakes_);
        }
    }

  private:
    FakeClock& fake_;
    int wake_ms_;
    std::function<void(FakeClock&, int)> on_wake_;
    int wakes_ = 0;
};

TEST(CountedPause, EndsAtTheCountedChangeAndNeverPastTheMonotonicBound) {
    struct Case {
        const char* what;
        double starts_at;  // time of day
        int count;
        int unit_ms;
        int wake_ms;  // 0: never woken early
        std::function<void(FakeClock&, int)> on_wake;
        // Seconds on the monotonic clock. A clock set back or forward counts as one change, as
        // a look every few milliseconds saw it, and the next change ends the pause.
        double lasts_min, lasts_max;
    };
    auto set_back_at_first = [](FakeClock& c, int wake) {
        if (wake == 1) {
            c.set_time_of_day(c.now().seconds_since_midnight - 3600);
        }
    };
    auto set_forward_at_first = [](FakeClock& c, int wake) {
        if (wake == 1) {
            c.set_time_of_day(c.now().seconds_since_midnight + 3600);
        }
    };
    // Stepped back a little at every wake: the next whole second never comes.
    auto held_back = [](FakeClock& c, int) {
        c.set_time_of_day(c.now().seconds_since_midnight - 0.25);
    };
    auto frozen = [](FakeClock& c, int) { c.freeze_time_of_day(true); };
    const Case cases[] = {
        {"on a whole second: two seconds", 43200.0, 2, 1000, 0, {}, 2.0, 2.0},
        {"inside a second: to the second change", 43200.4, 2, 1000, 0, {}, 1.6, 1.602},
        {"woken early, it sleeps on to the same change", 43200.4, 2, 1000, 300, {}, 1.6, 1.602},
        {"across midnight", 86399.5, 2, 1000, 0, {}, 1.5, 1.502},
        {"tenths", 43200.05, 30, 100, 0, {}, 2.95, 2.952},
        {"frozen", 43200.4, 3, 1000, 300, frozen, 3.0, 3.0},
        {"frozen, tenths", 43200.4, 30, 100, 250, frozen, 3.0, 3.0},
        {"set back an hour", 43200.4, 2, 1000, 300, set_back_at_first, 0.6, 2.0},
        {"set forward an hour", 43200.4, 2, 1000, 300, set_forward_at_first, 0.6, 2.0},
        {"held back, never reaching the next second", 43200.4, 2, 1000, 300, held_back, 1.0, 2.0},
        {"nothing to count", 43200.4, 0, 1000, 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        FakeClock fake;
        fake.set_time_of_day(c.starts_at);
        EarlyWakingClock clock(fake, c.wake_ms, c.on_wake);
        platform::CountedPause pause(clock, c.count, c.unit_ms);
        while (!pause.over()) {
            pause.sleep({});
        }
        const double lasted = static_cast<double>(fake.monotonic_ms()) / 1000;
        EXPECT_GE(lasted, c.lasts_min) << c.what;
        EXPECT_LE(lasted, c.lasts_max) << c.what;
        // One sleep to the end, or one to each early wake-up, and no look in between.
        const long wakes_forced = c.wake_ms > 0 ? std::lround(c.lasts_max * 1000 / c.wake_ms) : 0;
        EXPECT_LE(fake.waits(), std::max(wakes_forced + 1, c.count > 0 ? 1L : 0L)) << c.what;
    }
}

TEST(WaitSeconds, SleepsToTheLastChangeAndEndsWithTheWallClockFrozen) {
    for (bool frozen : {false, true}) {
        DoorInProcess door;
        door.fake.clock.set_time_of_day(43200.3);
        door.fake.clock.freeze_time_of_day(frozen);
        door::wait_seconds(door.session, 3);
        const double lasted = door.fake.clock.waited();
        EXPECT_GT(lasted, 2.0) << frozen;
        EXPECT_LE(lasted, 3.0) << frozen;
        EXPECT_LE(door.fake.clock.waits(), 2) << "one sleep, not a look every few ms";
    }
}

TEST(WaitSeconds, AnEndRequestCutsItShortInAnEndingAndIsRaisedOtherwise) {
    DoorInProcess door;
    door.fake.end_request.request();
    EXPECT_THROW(door::wait_seconds(door.session, 3), platform::EndRequested);
    door.session.ending_begun = true;
    door::wait_seconds(door.session, 3);
    EXPECT_EQ(door.fake.clock.waited(), 0);
}

TEST(WaitSeconds, WhatTheConsoleGatheredIsWrittenBeforeTheWait) {
    DoorInProcess door;
    door.fake.console.print("Returning");
    door::wait_seconds(door.session, 1);
    EXPECT_EQ(door.fake.console.unflushed(), "");
}

TEST(CommonEnding, EndsWithTheWallClockFrozen) {
    // The whole remote session, the time of day standing still from the start: the door still
    // takes its two-second pause and ends.
    DoorInProcess door;
    door.caller.incoming = "\r\rx";
    door.fake.clock.freeze_time_of_day(true);
    door.run();
    EXPECT_NE(door.caller.sent.find("Returning to main menu."), std::string::npos);
    EXPECT_LT(door.fake.clock.waited(), 60);
}

TEST(PauseSeconds, EndsWithTheWallClockFrozenAndFlushesTheConsoleFirst) {
    FakePlatform fake;
    fake.clock.freeze_time_of_day(true);
    fake.console.print("Error type: 57  has occurred.");
    reset::pause_seconds(fake.platform, 3);
    EXPECT_EQ(fake.clock.waited(), 3.0);
    EXPECT_LE(fake.clock.waits(), 2);
    EXPECT_EQ(fake.console.unflushed(), "");
}

// Tells whether the system clock was set since it was made: a timer far ahead on the wall
// clock that the kernel cancels at a setting.
class ClockSetWatch {
  public:
    ClockSetWatch() : fd_(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        itimerspec far{};
        far.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
        ::timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
    }
    bool clock_was_set() const {
        uint64_t expirations = 0;
        return ::read(fd_.get(), &expirations, sizeof expirations) < 0 && errno == ECANCELED;
    }

  private:
    platform::Descriptor fd_;
};

TEST(WallDeadline, TheSystemClockSleepsToItOrToTheNearerBoundAndNeverLess) {
    using namespace std::chrono_literals;
    platform::SystemClock clock;
    struct Case {
        std::chrono::milliseconds ahead;  // of the wall deadline
        int bound_ms;                     // -1: none
        bool reaches_it;
    };
    const Case cases[] = {{-5s, -1, true}, {0ms, -1, true}, {40ms, -1, true}, {1h, 20, false}};
    for (const Case& c : cases) {
        // A setting of the system clock (a time service, a virtual machine restored from a
        // snapshot) ends the sleep early, as it should: a sleep the clock was set in is taken
        // again.
        for (int attempt = 1;; ++attempt) {
            const ClockSetWatch set_watch;
            const auto deadline = clock.wall_now() + c.ahead;
            const int64_t began = clock.monotonic_ms();
            clock.wait_for_input_or_wall({}, c.bound_ms, deadline);
            const int64_t slept_ms = clock.monotonic_ms() - began;
            if (set_watch.clock_was_set() && attempt < 3) {
                continue;
            }
            EXPECT_EQ(clock.wall_now() >= deadline, c.reaches_it) << c.ahead.count();
            if (!c.reaches_it) {
                EXPECT_GE(slept_ms, c.bound_ms);
            }
            break;
        }
    }
}

}  // namespace
}  // namespace brelon::testing
