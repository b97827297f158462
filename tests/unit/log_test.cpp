// The session log's destinations and the shape of its lines.
#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "platform/system_calls.h"
#include "support/program_run.h"

namespace brelon::platform {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Log, AFileGetsStampedLinesAppendedWithoutControlBytes) {
    testing::TempDir dir;
    const auto path = dir.path() / "brelon.log";
    dir.write("brelon.log", "an older line\n");
    {
        MapEnvironment environment({{"BRELON_LOG", path.string()}});
        auto log = open_log(environment, "brelon");
        log->write("session node 3 caller \x1b[2JJOE\nFORGED");
        log->write("second");
    }
    const std::string text = contents(path);
    const std::regex line(
        "an older line\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4} brelon\\[\\d+\\]: session node 3 "
        "caller \\?\\[2JJOE\\?FORGED\n"
        "\\S+ brelon\\[\\d+\\]: second\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

// A wall clock stopped at one second (2001-09-09), the monotonic clock left running.
constexpr time_t stopped_second = 1000000000;
int stopped_wall_clock(clockid_t clock, timespec* time) {
    if (clock != CLOCK_REALTIME) {
        return ::clock_gettime(clock, time);
    }
    *time = timespec{stopped_second, 0};
    return 0;
}

TEST(Log, LinesAreStampedWithTheProgramsWallClock) {
    testing::TempDir dir;
    const auto path = dir.path() / "brelon.log";
    SystemCalls calls = real_system_calls();
    calls.clock_gettime = stopped_wall_clock;
    {
        const SystemCallsReplaced stopped(calls);
        MapEnvironment environment({{"BRELON_LOG", path.string()}});
        open_log(environment, "brelon")->write("stamped");
    }
    EXPECT_EQ(contents(path), stamped_log_line(stopped_second, "brelon", "stamped"));
}

TEST(Log, AFinalLinkIsNotFollowedAndANewFileIsNotWorldReadable) {
    testing::TempDir dir;
    dir.write("target", "");
    ASSERT_EQ(::symlink((dir.path() / "target").c_str(), (dir.path() / "link.log").c_str()), 0);
    {
        MapEnvironment environment({{"BRELON_LOG", (dir.path() / "link.log").string()}});
        open_log(environment, "brelon")->write("must not reach the target");
    }
    EXPECT_EQ(contents(dir.path() / "target"), "");
    {
        MapEnvironment environment({{"BRELON_LOG", (dir.path() / "new.log").string()}});
        open_log(environment, "quilmar")->write("x");
    }
    struct stat status {};
    ASSERT_EQ(::stat((dir.path() / "new.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0007, 0u);
}

// A FIFO (read or not) or a directory at the path is refused at once: the lines go to the
// fallback, and none reaches the FIFO's reader.
TEST(Log, APathThatIsNotARegularFileIsRefusedWithoutWaiting) {
    testing::TempDir dir;
    const auto fifo = dir.path() / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir((dir.path() / "dir.log").c_str(), 0700);
    for (const char* name : {"fifo.log", "dir.log"}) {
        for (bool read : {false, true}) {
            SCOPED_TRACE(std::string(name) + (read ? ", read" : ", unread"));
            const auto path = (dir.path() / name).string();
            Descriptor reader(read ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1);
            auto opened = std::async(std::launch::async, [&] {
                MapEnvironment environment({{"BRELON_LOG", path}});
                open_log(environment, "brelon")->write("must not reach the path");
            });
            if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                Descriptor release(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
                opened.wait();
                ADD_FAILURE() << "the log's open waited for a reader";
            }
            if (reader.valid()) {
                char byte;
                EXPECT_LE(::read(reader.get(), &byte, 1), 0);
            }
        }
    }
}

TEST(Log, NoneAndMemory) {
    MapEnvironment none;
    none.set("BRELON_LOG", "none");
    open_log(none, "brelon")->write("nothing happens");
    MemoryLog memory;
    memory.write("a\tb");
    EXPECT_EQ(memory.text(), "a?b\n");
}

}  // namespace
}  // namespace brelon::platform
