// The session log as the sysop reads it: one line for every session, whatever its ending, and
// one for every operator line and silent ending, in a file or on standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/remote_door.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// Port 2 is the station port, which is why the tests choose the station's device through
// BRELON_COM2.
const std::string config = dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true);

// A local DOOR.SYS with `minutes` left.
std::string local_drop_file(const std::string& minutes) {
    // The fields are known by position, and the minutes are the 19th. The 3600 before them stays
    // the same when minutes is "0", yet the session is then expected to end with time up, so the
    // minutes line is the one that decides.
    return dos_text({"COM0:", "0", "8", "1",   "0", "Y", "N",    "Y",     "Y",  "SARA LEE", "Here",
                     "",      "",  "",  "100", "1", "",  "3600", minutes, "GR", "0",        "N"},
                    true);
}

// `lines` (regular expressions, stamps left out) are in `log` in this order.
void expect_lines_in_order(const std::string& log, const std::vector<std::string>& lines) {
    // The offset only moves forward, past each match. A pattern listed twice therefore needs two
    // separate lines in the log.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        std::smatch found;
        // The match results point into the searched string, so it needs a name that lives as long
        // as they are used; std::regex_search refuses a temporary here.
        const std::string rest = log.substr(at);
        // The stamp and process number, as in "1995-07-14T13:45:02+0000 brelon[123]: ", must stand
        // directly before the pattern. The end is left open, so a pattern may give only the start
        // of a line. A failed assertion leaves this helper alone, and the calling test goes on.
        ASSERT_TRUE(std::regex_search(
            rest, found,
            std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} brelon\[\d+\]: )" + line)))
            << line << "\n"
            << log;
        // The position counts from the start of the rest, not of the log: with at 100, a match at
        // 5 of length 60 moves at to 165.
        at += static_cast<std::size_t>(found.position(0) + found.length(0));
    }
}

// `text` matched as it stands inside a regular expression.
std::string literally(const std::string& text) {
    // In the replacement "$&" is the matched character, so "a.b" becomes "a\.b". Without this a
    // dot in a temporary path would match any character.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A door on a machine without syslog (nothing listens in `dir`), BRELON_LOG left to its
// default, the fallback file at `fallback`, the station on `sim`.
std::map<std::string, std::string> without_syslog(const TempDir& dir, const StationSimRun& sim,
                                                  const std::filesystem::path& fallback) {
    // Nothing is created at the no-syslog path, so connecting fails with "No such file or
    // directory", the reason the tests below look for word for word.
    return {{"BRELON_LOG", ""},
            {"BRELON_TEST_SYSLOG_SOCKET", (dir.path() / "no-syslog").string()},
            {"BRELON_TEST_FALLBACK_LOG", fallback.string()},
            {"BRELON_COM2", sim.endpoint()},
            {"BRELON_REPLY_WAIT_MS", "50"}};
}

TEST(SessionLog, OneLineForEverySessionWhateverItsEnding) {
    // What the test does while the door runs: go through the session, leave the door to end by
    // itself, or drop the line at a prompt.
    enum class Drive { whole_session, nothing, hang_up_at_prompt };
    struct Case {
        const char* what;
        std::string drop_file;  // empty: none
        std::string config_file;
        bool remote;
        Drive drive;
        std::vector<std::string> lines;  // in the log, in order, as regular expressions
    };
    // Only the port differs from the usual configuration. The session line expected for it has no
    // caller although a drop file is present.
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
    // Directory, simulator and caller line are new for each case, so the log holds one session and
    // the count at the end means something.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("BRELON.CFG", c.config_file);
        if (!c.drop_file.empty()) {
            dir.write("DOOR.SYS", c.drop_file);
        }
        StationSimRun sim(dir);
        CallerLine caller;
        // A remote door is tied to the caller's pseudo-terminal, a local one only needs the
        // station. The log file is added afterwards for both.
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
                // The prompt appears after the station was queried, which is why the expected line
                // has all 44 replies and still ends with the carrier lost. Hanging up earlier
                // would make that count uncertain.
                ASSERT_TRUE(caller.wait_for(paging_prompt, 30s)) << door.output();
                caller.hang_up();
                break;
        }
        // Every ending in the table, the fatal one and the run-time error included, leaves exit
        // status 0; the log tells them apart.
        EXPECT_EQ(door.wait_exit(20s), 0);
        const std::string log = dir.read("node.log");
        expect_lines_in_order(log, c.lines);
        // The trailing space belongs to the search text, and the count covers the whole log, so a
        // second session line fails the case even when the first is right.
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
    // Standard error goes to the same terminal as the console, so the captured output holds the
    // log lines too.
    const std::string out = door.output();
    // The first two texts begin with "]: ", the end of the "brelon[123]: " prefix. That proves
    // they are log lines and not the same words shown on the console. The third starts in the
    // middle of the session line.
    for (const char* line :
         {"]: environment variable WCPORTID is missing",
          "]: Station port COM2: cannot open /dev/brelon-no-such-device (BRELON_COM2): No such "
          "file or directory.",
          "station not answering: its port could not be opened ending normal"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

// Two doors in turn, one without a drop file and one whole session, append to the fallback
// file, each saying first why its lines are there; the file is the group's to append to.
TEST(SessionLog, WithoutSyslogEveryLineIsInTheFallbackFile) {
    TempDir dir;
    dir.write("BRELON.CFG", config);
    StationSimRun sim(dir);
    const auto fallback = dir.path() / "brelon.log";
    // Both doors get the same environment and therefore the same fallback file.
    const auto environment = without_syslog(dir, sim, fallback);
    {
        // The inner block ends the first door before the drop file is written, so that door can
        // only have run without one.
        ProgramRun door({BRELON_BIN, {}, dir.path(), environment});
        EXPECT_EQ(door.wait_exit(20s), 0);
    }
    dir.write("DOOR.SYS", local_drop_file("60"));
    {
        ProgramRun door({BRELON_BIN, {}, dir.path(), environment});
        ASSERT_TRUE(finish_door_session(door, 30s)) << door.output();
        EXPECT_EQ(door.wait_exit(20s), 0);
        EXPECT_EQ(door.output().find("Log lines are lost"), std::string::npos);
    }
    // The closing newline is part of the pattern: nothing may follow the reason on its line. The
    // path is made literal because the patterns are regular expressions.
    const std::string why =
        literally("syslog unusable: connect to " + (dir.path() / "no-syslog").string() +
                  ": No such file or directory; logging here instead\n");
    const std::string log = dir.read("brelon.log");
    // The reason is listed twice, once ahead of each door's own lines. Since the search moves past
    // each match, one shared reason at the top of the file would not be enough.
    expect_lines_in_order(
        log,
        {why, "no drop file: none of DOOR.SYS",
         R"(session caller "" line none station not queried ending fatal duration \d+ s\n)", why,
         R"(session caller "SARA LEE" line local station answered 44 of 44 ending normal )"});
    EXPECT_EQ(occurrences(log, "session "), 2u) << log;
    struct stat status {};
    ASSERT_EQ(::stat(fallback.c_str(), &status), 0);
    // The mask drops the file type and keeps the permission bits with set-ID and sticky. A file
    // made with 0660 under a umask of 022 would show 0640 here and fail, as the group could not
    // append.
    EXPECT_EQ(status.st_mode & 07777, 0660u);
}

// Neither syslog nor the fallback file: the console says so once, where the session ends, and
// standard error (the door's pty here) carries no log line.
TEST(SessionLog, WhenNoPlaceTakesTheLinesTheConsoleSaysSoOnce) {
    TempDir dir;
    dir.write("BRELON.CFG", config);
    dir.write("DOOR.SYS", local_drop_file("60"));
    StationSimRun sim(dir);
    // The directory "missing" is never made, so opening the file fails as well and no place is
    // left for the lines.
    const auto fallback = dir.path() / "missing" / "brelon.log";
    ProgramRun door({BRELON_BIN, {}, dir.path(), without_syslog(dir, sim, fallback)});
    ASSERT_TRUE(finish_door_session(door, 30s)) << door.output();
    EXPECT_EQ(door.wait_exit(20s), 0);
    const std::string notice = " Log lines are lost: syslog unusable: connect to " +
                               (dir.path() / "no-syslog").string() +
                               ": No such file or directory; cannot open the log file " +
                               fallback.string() + ": No such file or directory.";
    Screen screen;
    screen.feed(before_hand_back(door.output()));
    const std::vector<std::string> rows = screen.rows();
    std::vector<std::string> wrapped;  // as the console wraps it after column 80
    // The number of rows depends on the length of the temporary path. A notice of 200 characters,
    // for example, is cut at 0, 80 and 160 into rows of 80, 80 and 40.
    for (std::size_t at = 0; at < notice.size(); at += 80) {
        wrapped.push_back(notice.substr(at, 80));
    }
    // The search wants all the pieces in consecutive rows, so text breaking up the notice would be
    // noticed.
    const auto shown = std::search(rows.begin(), rows.end(), wrapped.begin(), wrapped.end());
    // This has to stop the test: the row after the notice is read through the iterator, which must
    // not be the end.
    ASSERT_NE(shown, rows.end()) << screen.dump();
    // One row is passed over between the notice and this line. If the notice fills rows 10 to 12,
    // the text is expected in row 14.
    EXPECT_EQ(*(shown + static_cast<std::ptrdiff_t>(wrapped.size()) + 1),
              "  Returning to main menu.")
        << screen.dump();
    // This counts in the raw output and not on the screen, so a second notice is found even if it
    // was overwritten or scrolled away.
    EXPECT_EQ(occurrences(door.output(), "Log lines are lost"), 1u);
    EXPECT_EQ(door.output().find("brelon["), std::string::npos) << door.output();
}

}  // namespace
}  // namespace brelon::testing
