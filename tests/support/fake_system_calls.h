// The system calls on a fake clock: a wait that finds nothing ready is not slept but counted,
// and both clocks run ahead of the real ones by what was counted. Real descriptors (ptys,
// sockets, inotify, pipes) still answer as the kernel makes them, so a bound of seconds is
// tested in microseconds while everything else is real.
#pragma once

#include <cstdint>

#include "platform/system_calls.h"

namespace brelon::testing {

// Whether the real time that passes moves the fake clocks too, or only the waits counted do
// (for a bound whose test must not depend on how fast the machine runs).
enum class RealTime { passes, stands_still };

// Puts the table in use while it lives (one at a time; threads may wait through it alongside).
class FakeClockCalls {
  public:
    explicit FakeClockCalls(RealTime real_time = RealTime::passes);
    ~FakeClockCalls();
    FakeClockCalls(const FakeClockCalls&) = delete;
    FakeClockCalls& operator=(const FakeClockCalls&) = delete;

    // The monotonic clock as the programs read it now.
    int64_t now_ms() const;
    // Moves the clocks on, as time that passed in a wait.
    static void advance(int64_t ms);
    // Waits with a timeout that found nothing ready, since the program began: each is a wake-up
    // the program would have made with nothing to do.
    static long timed_out_waits();
    // The table, for a test that changes one more call on top of it.
    static const platform::SystemCalls& calls();

  private:
    platform::SystemCallsReplaced replaced_;
};

}  // namespace brelon::testing
