// The session log's destinations and the shape of its lines.
#include "platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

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

TEST(Log, AFinalLinkIsNotFollowedAndANewFileIsNotWorldReadable) {
    testing::TempDir dir;
    dir.write("target", "");
    ::symlink((dir.path() / "target").c_str(), (dir.path() / "link.log").c_str());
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
