// A terminal device with modem lines: DCD is asked of the line at most every 250 ms on the
// monotonic clock, not at every look the kit takes; a pty learns its hang-up at every look.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/system_endpoints.h"
#include "platform/system_calls.h"

namespace brelon::platform {
namespace {

// A pty given modem lines through the system-call seam: TIOCMGET answers `dcd` and is
// counted; the monotonic clock stands at `now_ms`.
struct ModemLines {
    static inline bool dcd = true;  // plain functions have nowhere else to look
    static inline int asked = 0;
    static inline int64_t now_ms = 0;

    static int ioctl(int fd, unsigned long request, void* argument) {
        if (request != TIOCMGET) {
            return real_system_calls().ioctl(fd, request, argument);
        }
        ++asked;
        *static_cast<int*>(argument) = dcd ? TIOCM_CAR : 0;
        return 0;
    }
    static int clock_gettime(clockid_t clock, timespec* time) {
        if (clock != CLOCK_MONOTONIC) {
            return real_system_calls().clock_gettime(clock, time);
        }
        *time = timespec{static_cast<time_t>(now_ms / 1000),
                         static_cast<long>(now_ms % 1000) * 1000000};
        return 0;
    }
    static SystemCalls calls() {
        SystemCalls c = real_system_calls();
        c.ioctl = ModemLines::ioctl;
        c.clock_gettime = ModemLines::clock_gettime;
        return c;
    }
    ModemLines() {
        dcd = true;
        asked = 0;
        now_ms = 1000;
    }
    SystemCalls table = calls();
    SystemCallsReplaced replaced{table};
};

struct Pty {
    Pty() {
        int m = -1;
        int s = -1;
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
            master.reset(m);
            slave.reset(s);
            path = ::ttyname(s);
        }
    }
    Descriptor master;
    Descriptor slave;
    std::string path;
};

TEST(DeviceCarrier, ModemLinesAreAskedAtMostEvery250Ms) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ModemLines lines;
    std::unique_ptr<Endpoint> line = open_device_endpoint(pty.path, {}, false);
    const int asked_at_open = ModemLines::asked;
    for (int look = 0; look < 100; ++look) {
        EXPECT_TRUE(line->carrier());
    }
    EXPECT_EQ(ModemLines::asked - asked_at_open, 1) << "a hundred looks, one question";

    ModemLines::dcd = false;
    ModemLines::now_ms += 249;
    EXPECT_TRUE(line->carrier()) << "the answer of 249 ms ago still holds";
    ModemLines::now_ms += 1;
    EXPECT_FALSE(line->carrier()) << "a drop shows within 250 ms";
    EXPECT_EQ(ModemLines::asked - asked_at_open, 2);
}

TEST(DeviceCarrier, APtyLearnsItsHangUpAtTheNextLook) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    std::unique_ptr<Endpoint> line = open_device_endpoint(pty.path, {}, false);
    EXPECT_TRUE(line->carrier());
    pty.slave.reset();
    pty.master.reset();
    EXPECT_FALSE(line->carrier());
}

}  // namespace
}  // namespace brelon::platform
