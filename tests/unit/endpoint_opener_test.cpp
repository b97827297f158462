// An exclusive opening of a device that a program outside the station's queue holds: it looks
// again at most once a second on the fake clock, gets the device at the first look after it was
// let go, and gives up as busy once the stall bound has passed.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "platform/descriptor.h"
#include "platform/endpoint.h"
#include "platform/signals.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"
#include "support/fake_system_calls.h"
#include "support/program_run.h"

namespace brelon::testing {
namespace {

// The waits of the fake clock, each one's timeout noted; the holder outside the queue lets the
// device go once `release_after` waits were made (never while it is negative).
struct CountedWaits {
    static inline std::vector<int> timeouts_ms;  // plain functions have nowhere else to look
    static inline int release_after = -1;
    static inline platform::Descriptor* holder = nullptr;

    static int poll(pollfd* fds, nfds_t count, int timeout_ms) {
        timeouts_ms.push_back(timeout_ms);
        if (holder != nullptr && static_cast<int>(timeouts_ms.size()) == release_after) {
            holder->reset();
        }
        return FakeClockCalls::calls().poll(fds, count, timeout_ms);
    }
    static platform::SystemCalls calls() {
        platform::SystemCalls c = FakeClockCalls::calls();
        c.poll = CountedWaits::poll;
        return c;
    }
    CountedWaits(platform::Descriptor& held, int release) {
        timeouts_ms.clear();
        release_after = release;
        holder = &held;
    }
    ~CountedWaits() { holder = nullptr; }
    FakeClockCalls fake_clock{RealTime::stands_still};
    platform::SystemCalls table = calls();
    platform::SystemCallsReplaced replaced{table};
};

TEST(DeviceHeldOutsideTheQueue, IsLookedAtOnceASecondUntilLetGoOrTheBoundHasPassed) {
    struct Case {
        const char* what;
        int release_after;  // waits; -1: held throughout
        bool opened;
        std::size_t waits;
    };
    // A bound of 10 s: ten waits of a second each, the last look at the bound itself.
    const Case cases[] = {
        {"let go during the third wait", 3, true, 3},
        {"held past the bound", -1, false, 10},
    };
    for (const Case& c : cases) {
        int master_fd = -1;
        int slave_fd = -1;
        ASSERT_EQ(::openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr), 0);
        platform::Descriptor master(master_fd);
        platform::Descriptor holder(slave_fd);
        const std::string path = ::ttyname(slave_fd);
        ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

        TempDir lock_dir;
        platform::SystemEndpointOpener opener(lock_dir.path().string());
        platform::NoEndRequest end_request;
        const platform::TurnWait turn{end_request, 10000, {}};
        CountedWaits waits(holder, c.release_after);
        const int64_t started_ms = platform::monotonic_now_ms();
        bool opened = false;
        try {
            opened = opener.open(path, {}, &turn) != nullptr;
        } catch (const platform::EndpointUnavailable& failure) {
            EXPECT_TRUE(failure.busy()) << c.what << ": " << failure.what();
        }
        const int64_t waited_ms = platform::monotonic_now_ms() - started_ms;
        EXPECT_EQ(opened, c.opened) << c.what;
        EXPECT_EQ(CountedWaits::timeouts_ms.size(), c.waits) << c.what;
        for (int timeout_ms : CountedWaits::timeouts_ms) {
            EXPECT_EQ(timeout_ms, 1000) << c.what << ": one look a second";
        }
        EXPECT_EQ(waited_ms, static_cast<int64_t>(c.waits) * 1000) << c.what;
    }
}

}  // namespace
}  // namespace brelon::testing
