// The session log as the sysop reads it: one line for every session, whatever its ending, and
// one for every operator line and silent ending, in a file or on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/remote_door.h"

namespace brelon::testing {
namespace {

const std::string config = dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true);

// A local DOOR.SYS with `minutes` left.
std::string local_drop_file(const std::string& minutes) {
    return dos_text({"COM0:", "0", "8", "1",   "0", "Y", "N",    "Y",     "Y",  "SARA LEE", "Here",
                     "",      "",  "",  "100", "1", "",  "3600", minutes, "GR", "0",        "N"},
                    true);
}

TEST(SessionLog, OneLineForEverySessionWhateverItsEnding) {
    enum class Drive { whole_session, nothing, hang_up_at_prompt };
    struct Case {
        const char* what;
        std::string drop_file;  // empty: none
        std::string config_file;
        bool remote;
        Drive drive;
        std::vector<std::string> lines;  // in the log, in order, as regular expressions
    };
    const std::string too_large =
        dos_text({"WXPORT=70000", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true);
    const Case cases[] = {
        {"normal",
         local_drop_file("60"),
         config,
         false,
         Drive::whole_session,
         {R"(session caller "SARA LEE" line local station answered 44 of 44 ending normal )"
          R"(duration \d+ s)"}},
        {"no drop file",
         "",
         config,
         false,
         Drive::nothing,
         {"no drop file: none of DOOR.SYS, CALLINFO.BBS, DOOR32.SYS is in the current directory",
          R"(session caller "" line none station not queried ending fatal duration \d+ s)"}},
        {"a run-time failure",
         local_drop_file("60"),
         too_large,
         false,
         Drive::nothing,
         {R"(session caller "" line none station not queried ending error 6 duration \d+ s)"}},
        {"time up",
         local_drop_file("0"),
         config,
         false,
         Drive::nothing,
         {R"(session caller "SARA LEE" line local station not queried ending time up )"}},
        {"carrier lost",
         remote_door_sys(),
         config,
         true,
         Drive::hang_up_at_prompt,
         {R"(session caller "JOE CALLER" line port 1 \(/dev/pts/\d+\) station answered 44 of 44 )"
          R"(ending carrier lost duration \d+ s)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("BRELON.CFG", c.config_file);
        if (!c.drop_file.empty()) {
            dir.write("DOOR.SYS", c.drop_file);
        }
        StationSimRun sim(dir);
        CallerLine caller;
        auto environment = c.remote
                               ? remote_door_environment(caller.device(), sim.endpoint())
                               : std::map<std::string, std::string>{{"BRELON_COM2", sim.endpoint()},
                                                                    {"BRELON_REPLY_WAIT_MS", "50"}};
        environment["BRELON_LOG"] = (dir.path() / "node.log").string();
        ProgramRun door({BRELON_BIN, {}, dir.path(), environment});
        switch (c.drive) {
            case Drive::whole_session:
                ASSERT_TRUE(finish_door_session(door, 30s)) << door.output();
                break;
            case Drive::nothing:
                break;
            case Drive::hang_up_at_prompt:
                ASSERT_TRUE(caller.wait_for(paging_prompt, 30s)) << door.output();
                caller.hang_up();
                break;
        }
        EXPECT_EQ(door.wait_exit(20s), 0);
        const std::string log = dir.read("node.log");
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            std::smatch found;
            const std::string rest = log.substr(at);
            ASSERT_TRUE(std::regex_search(
                rest, found,
                std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} brelon\[\d+\]: )" + line)))
                << line << "\n"
                << log;
            at += static_cast<std::size_t>(found.position(0) + found.length(0));
        }
        EXPECT_EQ(occurrences(log, "session "), 1u) << log;
    }
}

TEST(SessionLog, OnStandardErrorAndWithTheOperatorLines) {
    TempDir dir;
    dir.write("BRELON.CFG", config);
    dir.write("DOOR.SYS", remote_door_sys());  // a remote session, but no WCPORTID
    StationSimRun sim(dir);
    ProgramRun door({BRELON_BIN,
                     {},
                     dir.path(),
                     {{"BRELON_COM2", "/dev/brelon-no-such-device"},
                      {"BRELON_REPLY_WAIT_MS", "50"},
                      {"BRELON_LOG", "stderr"}}});
    ASSERT_TRUE(door.wait_for("[ANY KEY]", 30s)) << door.output();
    door.type("q");
    EXPECT_EQ(door.wait_exit(10s), 0);
    const std::string out = door.output();
    for (const char* line :
         {"]: environment variable WCPORTID is missing",
          "]: Station port COM2: cannot open /dev/brelon-no-such-device (BRELON_COM2): No such "
          "file or directory.",
          "station not answering: its port could not be opened ending normal"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

}  // namespace
}  // namespace brelon::testing
