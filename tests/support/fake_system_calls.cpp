#include "support/fake_system_calls.h"

#include <poll.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>

namespace brelon::testing {

namespace {

// The table is of plain function pointers, so what they share lives here; atomic, for a test's
// threads wait through it too.
std::atomic<int64_t> skipped_ns{0};
// With real time standing still: each clock's reading when the table was put in use, less what
// had been skipped by then.
std::atomic<bool> real_time_stands{false};
std::atomic<int64_t> monotonic_base_ns{0};
std::atomic<int64_t> realtime_base_ns{0};

// Waits that found nothing ready before their time was up: the program's wake-ups.
std::atomic<long> waits_timed_out{0};

// A wait may find bytes that are on their way (a pty hands them on a moment after the write),
// so it looks this long for real before it counts the rest of its time as passed.
constexpr int real_look_ms = 1;

int64_t as_ns(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int fake_ppoll(pollfd* fds, nfds_t count, const timespec* timeout) {
    if (timeout == nullptr) {
        return ::ppoll(fds, count, nullptr, nullptr);
    }
    const int64_t wait_ns = as_ns(*timeout);
    const int64_t look_ns = std::min<int64_t>(wait_ns, real_look_ms * 1000000LL);
    const timespec look{0, static_cast<long>(look_ns)};
    const int ready = ::ppoll(fds, count, &look, nullptr);
    if (ready == 0 && wait_ns > 0) {
        ++waits_timed_out;
    }
    if (ready == 0) {
        // The look's own time is on the real clock, unless real time stands still.
        skipped_ns += real_time_stands ? wait_ns : wait_ns - look_ns;
    }
    return ready;
}

int fake_poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (timeout_ms < 0) {
        return ::poll(fds, count, -1);
    }
    const timespec wait{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    return fake_ppoll(fds, count, &wait);
}

int64_t real_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return as_ns(now);
}

int fake_clock_gettime(clockid_t clock, timespec* time) {
    const int result = ::clock_gettime(clock, time);
    if (result == 0 && (clock == CLOCK_MONOTONIC || clock == CLOCK_REALTIME)) {
        int64_t ns = as_ns(*time) + skipped_ns.load();
        if (real_time_stands) {
            ns = (clock == CLOCK_MONOTONIC ? monotonic_base_ns : realtime_base_ns) +
                 skipped_ns.load();
        }
        time->tv_sec = static_cast<time_t>(ns / 1000000000);
        time->tv_nsec = static_cast<long>(ns % 1000000000);
    }
    return result;
}

// A timer armed on the fake real-time clock is armed as far ahead on the real one; the wait
// that holds it is bounded by its deadline too, and is counted passed before it would fire.
int fake_timerfd_settime(int fd, int flags, const itimerspec* value, itimerspec* old) {
    if ((flags & TFD_TIMER_ABSTIME) == 0 || value == nullptr) {
        return ::timerfd_settime(fd, flags, value, old);
    }
    timespec fake_now{};
    fake_clock_gettime(CLOCK_REALTIME, &fake_now);
    const int64_t ahead_ns = std::max<int64_t>(as_ns(value->it_value) - as_ns(fake_now), 1);
    const int64_t real_at_ns = real_ns(CLOCK_REALTIME) + ahead_ns;
    itimerspec real = *value;
    real.it_value = {static_cast<time_t>(real_at_ns / 1000000000),
                     static_cast<long>(real_at_ns % 1000000000)};
    return ::timerfd_settime(fd, flags, &real, old);
}

platform::SystemCalls fake_calls() {
    platform::SystemCalls calls = platform::real_system_calls();
    calls.poll = fake_poll;
    calls.ppoll = fake_ppoll;
    calls.clock_gettime = fake_clock_gettime;
    calls.timerfd_settime = fake_timerfd_settime;
    return calls;
}

const platform::SystemCalls fake_table = fake_calls();

}  // namespace

FakeClockCalls::FakeClockCalls(RealTime real_time) : replaced_(fake_table) {
    monotonic_base_ns = real_ns(CLOCK_MONOTONIC) - skipped_ns;
    realtime_base_ns = real_ns(CLOCK_REALTIME) - skipped_ns;
    real_time_stands = real_time == RealTime::stands_still;
}

FakeClockCalls::~FakeClockCalls() {
    real_time_stands = false;
}

int64_t FakeClockCalls::now_ms() const {
    return platform::monotonic_now_ms();
}

void FakeClockCalls::advance(int64_t ms) {
    skipped_ns += ms * 1000000;
}

long FakeClockCalls::timed_out_waits() {
    return waits_timed_out.load();
}

const platform::SystemCalls& FakeClockCalls::calls() {
    return fake_table;
}

}  // namespace brelon::testing
