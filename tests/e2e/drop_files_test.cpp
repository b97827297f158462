// DOOR32.SYS as today's BBSes write it, and a drop file named on the door's command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/remote_door.h"
#include "support/screen.h"

namespace brelon::testing {
namespace {

std::string door32_sys(const std::string& comm_type, const std::string& handle,
                       const std::string& line_end) {
    std::string text;
    for (const char* line :
         {"", "", "38400", "Night Owl BBS 3.1", "7", "Sara Lee", "sara", "100", "45", "1", "3"}) {
        text += line;
        text += line_end;
    }
    return comm_type + line_end + handle + line_end + text.substr(2 * line_end.size());
}

const std::string station_config =
    dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true);

TEST(Door32Sys, ALocalSessionWithEitherLineEnd) {
    for (const std::string line_end : {"\r\n", "\n"}) {
        TempDir dir;
        dir.write("BRELON.CFG", station_config);
        dir.write("door32.sys", door32_sys("0", "0", line_end));
        StationSimRun sim(dir);
        ProgramRun door({BRELON_BIN,
                         {},
                         dir.path(),
                         {{"BRELON_COM2", sim.endpoint()}, {"BRELON_REPLY_WAIT_MS", "50"}}});
        ASSERT_TRUE(door.wait_for(paging_prompt, 30s)) << door.output();
        Screen screen;
        screen.feed(door.output());
        const std::string shown = screen.dump();
        EXPECT_NE(door.output().find("Welcome, Sara, to the Weather Station"), std::string::npos);
        EXPECT_NE(shown.find("Sara Lee authorized until"), std::string::npos) << shown;
        EXPECT_NE(shown.find("LOCAL MODE"), std::string::npos) << shown;
        EXPECT_EQ(door.output().find("WCPORTID"), std::string::npos) << "not needed";
        ASSERT_TRUE(finish_door_session(door));
        EXPECT_EQ(door.wait_exit(10s), 0);
        EXPECT_EQ(sim.commands().size(), 44u);
    }
}

TEST(Door32Sys, ASerialCallerOnTheDescriptorItNames) {
    TempDir dir;
    dir.write("BRELON.CFG", station_config);
    CallerLine caller;
    // The BBS's side: the caller's line open on a descriptor the door inherits.
    const int line = ::open(caller.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 3);
    dir.write("DOOR32.SYS", door32_sys("1", std::to_string(line), "\r\n"));
    StationSimRun sim(dir);
    RunOptions options{BRELON_BIN,
                       {},
                       dir.path(),
                       {{"BRELON_COM2", sim.endpoint()}, {"BRELON_REPLY_WAIT_MS", "50"}}};
    options.inherited_descriptor = line;
    ProgramRun door(options);
    ::close(line);
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        ASSERT_TRUE(caller.wait_for_count(paging_prompt, prompt, 30s)) << door.output();
        caller.type("\r");
    }
    ASSERT_TRUE(caller.wait_for(report_pause_text)) << door.output();
    EXPECT_NE(caller.received().find("Welcome, Sara, to "), std::string::npos);
    EXPECT_NE(caller.received().find("\x1b[1;"), std::string::npos) << "emulation 1: colour";
    caller.type("\r\n");
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_NE(caller.received().find(returning_text), std::string::npos);
    Screen screen;
    screen.feed(door.output());
    EXPECT_NE(screen.dump().find("COM at 38400"), std::string::npos) << screen.dump();
}

TEST(DropFileArgument, IsReadInsteadOfTheDirectorysOrRefusedByName) {
    struct Case {
        const char* what;
        std::string file_name;  // in another folder; empty: none made
        bool readable;
        std::string operator_line;  // empty: the session runs
    };
    const Case cases[] = {
        {"DOOR32.SYS elsewhere, any case", "Door32.Sys", true, ""},
        {"a name the door does not read", "dorinfo1.def", true, "not one the door reads"},
        {"a file that cannot be read", "DOOR32.SYS", false, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir node;
        TempDir bbs;
        node.write("BRELON.CFG", station_config);
        node.write("DOOR.SYS", remote_door_sys());  // the directory's own, not to be read
        const std::string path = (bbs.path() / c.file_name).string();
        if (c.readable) {
            bbs.write(c.file_name, door32_sys("0", "0", "\r\n"));
        }
        StationSimRun sim(node);
        ProgramRun door({BRELON_BIN,
                         {path},
                         node.path(),
                         {{"BRELON_COM2", sim.endpoint()},
                          {"BRELON_REPLY_WAIT_MS", "50"},
                          {"BRELON_LOG", (node.path() / "brelon.log").string()}}});
        if (c.operator_line.empty()) {
            ASSERT_TRUE(finish_door_session(door, 30s)) << door.output();
            EXPECT_NE(door.output().find("Welcome, Sara,"), std::string::npos);
        }
        EXPECT_EQ(door.wait_exit(10s), 0);
        if (!c.operator_line.empty()) {
            Screen screen;
            screen.feed(door.output());
            EXPECT_NE(screen.dump().find(" Drop file "), std::string::npos) << screen.dump();
            const std::string log = node.read("brelon.log");
            EXPECT_NE(log.find("Drop file " + path), std::string::npos) << log;
            EXPECT_NE(log.find(c.operator_line), std::string::npos) << log;
            EXPECT_TRUE(sim.commands().empty());
        }
    }
}

}  // namespace
}  // namespace brelon::testing
