// A terminal device with modem lines: DCD is asked of the line at most every 250 ms on the
// monotonic clock, not at every look the kit takes; a pty learns its hang-up at every look.
// A line that went away is opened again by its path only where the path still names the kind
// of device it first named, and never where the path was a pty's own.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/descriptor.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"
#include "support/program_run.h"
#include "support/pty_pair.h"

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

using Pty = testing::PtyPair;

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

// Makes every read of descriptor `fd` fail with EIO, as a line whose pty master closed reads,
// while the pty itself stays: the path then names a live pty, as a gone pty's number given to
// the next one opened does.
struct HungUp {
    static inline int fd = -1;

    static ssize_t read(int from, void* buffer, std::size_t count) {
        if (from == fd) {
            errno = EIO;
            return -1;
        }
        return real_system_calls().read(from, buffer, count);
    }
    static SystemCalls calls() {
        SystemCalls c = real_system_calls();
        c.read = HungUp::read;
        return c;
    }
    explicit HungUp(int line_fd) { fd = line_fd; }
    ~HungUp() { fd = -1; }
    SystemCalls table = calls();
    SystemCallsReplaced replaced{table};
};

// Opens `path` through `opener`, finds the line hung up and closes it.
void open_and_lose(SystemEndpointOpener& opener, const std::string& path) {
    std::unique_ptr<Endpoint> line = opener.open(path, {}, nullptr);
    const HungUp hung_up(line->receive_descriptor());
    std::array<char, 16> buffer{};
    EXPECT_EQ(line->receive(buffer, 0, -1), 0u);
    EXPECT_TRUE(line->peer_gone());
}

// The reason the opening of `path` was refused; empty when it opened.
std::string refusal(SystemEndpointOpener& opener, const std::string& path) {
    try {
        opener.open(path, {}, nullptr);
        return {};
    } catch (const EndpointUnavailable& failure) {
        return failure.what();
    }
}

TEST(DevicePathsReopened, APtysOwnPathIsNeverOpenedAgainOnceItsLineWentAway) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SystemEndpointOpener opener;
    opener.open(pty.path, {}, nullptr).reset();
    EXPECT_EQ(refusal(opener, pty.path), "") << "closed, not gone: the same pty";
    open_and_lose(opener, pty.path);
    EXPECT_NE(refusal(opener, pty.path).find("its pty has gone"), std::string::npos);
    EXPECT_NE(refusal(opener, pty.path).find("not opened again"), std::string::npos);
}

TEST(DevicePathsReopened, ALinkIsFollowedAnewToTheKindOfDeviceItNamedFirst) {
    struct Case {
        const char* what;
        // Puts something at `link` in place of the link to the first pty.
        std::function<void(const std::filesystem::path& link, const std::filesystem::path& dir)>
            replace;
        const char* refused;  // in the reason; nullptr: opened
    };
    Pty other;
    ASSERT_FALSE(other.path.empty());
    const Case cases[] = {
        {"a link to another pty: the sysop's choice",
         [&](const auto& link, const auto&) { std::filesystem::create_symlink(other.path, link); },
         nullptr},
        {"a FIFO", [](const auto& link, const auto&) { ::mkfifo(link.c_str(), 0600); },
         "it names a FIFO now"},
        {"a regular file", [](const auto& link, const auto&) { std::ofstream(link) << "x"; },
         "it names a regular file now"},
        {"a link to a terminal of another kind",
         [](const auto& link, const auto&) { std::filesystem::create_symlink("/dev/ptmx", link); },
         "it names another kind of character device now"},
        {"a link to a directory",
         [](const auto& link, const auto& dir) { std::filesystem::create_symlink(dir, link); },
         "it names a directory now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        testing::TempDir dir;
        const std::filesystem::path link = dir.path() / "station";
        std::filesystem::create_symlink(pty.path, link);
        SystemEndpointOpener opener;
        open_and_lose(opener, link);
        std::filesystem::remove(link);
        c.replace(link, dir.path());
        const std::string why = refusal(opener, link);
        if (c.refused == nullptr) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refused), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace brelon::platform
