// A device line while the door waits for a key, on the fake clock: a modem line's carrier is
// watched with the kernel's wait for a change of the modem lines where the driver has it (no look
// at all), else looked at every 250 ms, which sees a drop within 250 ms; a line without modem
// lines is not looked at, and the wait sleeps straight to the time limit on the system clock's
// timer. A pty stands in for the device; the system-call seam gives it modem lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "door/endings.h"
#include "door/terminal.h"
#include "platform/descriptor.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"
#include "station/serial_kit.h"
#include "support/fake_system_calls.h"
#include "support/fakes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"

namespace brelon::testing {
namespace {

using namespace std::chrono_literals;

// TIOCMGET answers DCD until the fake monotonic clock reaches `drop_at_ms`, and is counted;
// TIOCMIWAIT, where offered, sleeps until the test writes to `change` (a signal cuts it short
// as the kernel's does); not offered, the pty answers it as it does.
struct ModemLine {
    static inline std::atomic<int64_t> drop_at_ms{INT64_MAX};
    static inline std::atomic<int> asked{0};
    static inline std::atomic<int> change_waits{0};
    static inline bool offers_change_wait = false;
    static inline bool has_modem_lines = true;
    static inline int change_fd = -1;

    static int ioctl(int fd, unsigned long request, void* argument) {
        if (request == TIOCMGET && has_modem_lines) {
            ++asked;
            *static_cast<int*>(argument) =
                platform::monotonic_now_ms() < drop_at_ms ? TIOCM_CAR | TIOCM_DSR : TIOCM_DSR;
            return 0;
        }
        if (request == TIOCMIWAIT && offers_change_wait) {
            ++change_waits;
            pollfd change{change_fd, POLLIN, 0};
            if (::poll(&change, 1, -1) < 0) {
                return -1;  // EINTR
            }
            char byte = 0;
            return ::read(change_fd, &byte, 1) == 1 ? 0 : -1;
        }
        return FakeClockCalls::calls().ioctl(fd, request, argument);
    }
    static platform::SystemCalls table_of() {
        platform::SystemCalls calls = FakeClockCalls::calls();
        calls.ioctl = ModemLine::ioctl;
        return calls;
    }

    explicit ModemLine(bool offered, bool modem_lines = true) {
        drop_at_ms = INT64_MAX;
        asked = 0;
        change_waits = 0;
        offers_change_wait = offered;
        has_modem_lines = modem_lines;
        int ends[2];
        if (::pipe(ends) == 0) {
            change.reset(ends[0]);
            changer.reset(ends[1]);
        }
        change_fd = change.get();
    }
    void drop_carrier() {
        drop_at_ms = 0;
        ASSERT_EQ(::write(changer.get(), "x", 1), 1);
    }

    platform::Descriptor change;
    platform::Descriptor changer;
    FakeClockCalls fake_clock{RealTime::stands_still};
    platform::SystemCalls table = table_of();
    platform::SystemCallsReplaced replaced{table};
};

using Pty = PtyPair;

// The door's terminal at a prompt, the caller on the device line, no idle time and no time
// limit: only the carrier can end the wait.
struct PromptOnDevice {
    explicit PromptOnDevice(const std::string& path) {
        fake.environment.set("BRELON_COM1", path);
        station::PortSettings settings;
        settings.port = 1;
        settings.data_bits = 8;
        settings.baud = 9600;
        kit.serial_open(settings, station::PortRole::caller);
        kit.arm_carrier_handler();
        terminal.attach_caller();
    }
    // True when the wait ended with `Ending` raised.
    template <typename Ending>
    bool ends_with() {
        try {
            terminal.get_key(" prompt: ");
        } catch (const Ending&) {
            return true;
        }
        return false;
    }

    FakePlatform fake;
    TempDir lock_dir;
    platform::SystemClock clock;
    platform::NoKeyboard keyboard;
    platform::Platform platform{fake.console,     keyboard,         clock,   fake.files,
                                fake.environment, fake.end_request, fake.log};
    platform::SystemEndpointOpener opener{lock_dir.path().string()};
    station::SerialKit kit{fake.console, fake.environment, opener, clock, fake.end_request};
    door::Terminal terminal{platform, kit};
};

TEST(CarrierWait, WithoutTheKernelsWaitADropIsSeenWithin250MsAtFourLooksASecond) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ModemLine line(false);
    PromptOnDevice prompt(pty.path);
    const int64_t began = platform::monotonic_now_ms();
    ModemLine::drop_at_ms = began + 1037;
    const long woken_before = FakeClockCalls::timed_out_waits();
    const int asked_before = ModemLine::asked;

    EXPECT_TRUE(prompt.ends_with<station::CarrierLost>());
    const int64_t ended = platform::monotonic_now_ms();
    EXPECT_GE(ended, ModemLine::drop_at_ms.load());
    EXPECT_LE(ended - ModemLine::drop_at_ms, 250) << "seen within 250 ms of the drop";
    const double seconds = static_cast<double>(ended - began) / 1000;
    EXPECT_LE(FakeClockCalls::timed_out_waits() - woken_before, 4 * seconds + 1);
    // The looks, the first question and the watch's one before it learnt it has no wait.
    EXPECT_LE(ModemLine::asked - asked_before, 4 * seconds + 3);
}

TEST(CarrierWait, WithTheKernelsWaitNothingIsLookedAtUntilTheDrop) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ModemLine line(true);
    PromptOnDevice prompt(pty.path);
    const long woken_before = FakeClockCalls::timed_out_waits();
    const int64_t began = platform::monotonic_now_ms();
    std::thread caller_leaves([&line] {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (ModemLine::change_waits == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        line.drop_carrier();
    });
    const bool lost = prompt.ends_with<station::CarrierLost>();
    caller_leaves.join();
    EXPECT_TRUE(lost);
    EXPECT_GE(ModemLine::change_waits, 1) << "the kernel's wait for a change was used";
    EXPECT_EQ(FakeClockCalls::timed_out_waits(), woken_before) << "no look while it waited";
    EXPECT_EQ(platform::monotonic_now_ms(), began) << "no time passed in a timed wait";
}

TEST(CarrierWait, APtyWithoutModemLinesSleepsStraightToTheTimeLimit) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    ModemLine line(false, false);
    PromptOnDevice prompt(pty.path);
    door::CallerInfo caller;
    caller.minutes_left = 10;
    caller.authorized_until_computed = true;
    prompt.terminal.set_time_limit(door::TimeLimit::from(caller, prompt.clock.now()));
    const long woken_before = FakeClockCalls::timed_out_waits();
    const auto began = prompt.clock.wall_now();

    EXPECT_TRUE(prompt.ends_with<door::TimeUp>());
    const auto waited = prompt.clock.wall_now() - began;
    EXPECT_GE(waited, 599s);  // to the second of the limit, however far into one it began
    EXPECT_LE(waited, 600s);
    EXPECT_EQ(FakeClockCalls::timed_out_waits() - woken_before, 1) << "one sleep, to the limit";
    EXPECT_EQ(ModemLine::asked, 0);
}

}  // namespace
}  // namespace brelon::testing
