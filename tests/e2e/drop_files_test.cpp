// DOOR32.SYS as today's BBSes write it, and a drop file named on the door's command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "support/remote_door.h"
#include "support/screen.h"

namespace brelon::testing {
namespace {

std::string door32_sys(const std::string& comm_type, const std::string& handle,
                       const std::string& line_end, const std::string& name = "Sara Lee",
                       const std::string& minutes_left = "45") {
    std::string text;
    for (const std::string& line :
         {comm_type, handle, std::string("38400"), std::string("Night Owl BBS 3.1"),
          std::string("7"), name, std::string("sara"), std::string("100"), minutes_left,
          std::string("1"), std::string("3")}) {
        text += line;
        text += line_end;
    }
    return text;
}

const std::string station_config =
    dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true);

// A door whose DOOR32.SYS names the caller's serial line, which it inherits open as the BBS
// hands it over.
std::unique_ptr<ProgramRun> door_on_callers_line(const TempDir& dir, const CallerLine& caller,
                                                 std::map<std::string, std::string> environment,
                                                 const std::string& name = "Sara Lee",
                                                 const std::string& minutes_left = "45") {
    dir.write("BRELON.CFG", station_config);
    const int line = ::open(caller.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(line, 3);
    dir.write("DOOR32.SYS", door32_sys("1", std::to_string(line), "\r\n", name, minutes_left));
    RunOptions options{BRELON_BIN, {}, dir.path(), std::move(environment)};
    options.inherited_descriptor = line;
    auto door = std::make_unique<ProgramRun>(options);
    ::close(line);
    return door;
}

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
    CallerLine caller;
    StationSimRun sim(dir);
    std::unique_ptr<ProgramRun> running = door_on_callers_line(
        dir, caller, {{"BRELON_COM2", sim.endpoint()}, {"BRELON_REPLY_WAIT_MS", "50"}});
    ProgramRun& door = *running;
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

// Escapes in the name would set the caller's window title and clear the screen: the caller
// gets '?' for each control byte, in the greeting and in the ending that names the caller.
TEST(Door32Sys, ANameWithControlBytesReachesTheCallerAsQuestionMarks) {
    TempDir dir;
    CallerLine caller;
    RefusingPort station;  // never reached: the time is up before the station is asked
    // No minutes left: the time-up ending follows the greeting.
    std::unique_ptr<ProgramRun> running = door_on_callers_line(
        dir, caller, {{"BRELON_COM2", station.endpoint()}}, "SARA\x1b]0;OWNED\x07\x1b[2J LEE", "0");
    ProgramRun& door = *running;
    EXPECT_EQ(door.wait_exit(30s), 0);
    ASSERT_TRUE(caller.wait_for(returning_text)) << caller.received();
    const std::string received = caller.received();
    const std::string shown_name = "Sara?]0;owned??[2j";
    EXPECT_NE(received.find(" Welcome, " + shown_name + ", to "), std::string::npos) << received;
    EXPECT_NE(received.find(" Sorry, " + shown_name + " - your time has expired"),
              std::string::npos)
        << received;
    EXPECT_EQ(received.find("\x1b]"), std::string::npos);
    EXPECT_EQ(received.find('\x07'), std::string::npos);
    EXPECT_EQ(received.find("\x1b[2"), std::string::npos);
    Screen screen;
    screen.feed(door.output());
    EXPECT_NE(screen.dump().find("Welcome, Sara←]0;owned•←[2j, to"), std::string::npos)
        << screen.dump();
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
