// The real door against a station that misbehaves: unanswered commands, silence in the middle
// of a line, garbage bytes, an endless line, two lines an answer, a station that vanishes and
// the path its line is opened again by.
// Every case must end the door in bounded time with the report shown and the terminal intact.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "station/query.h"
#include "support/remote_door.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string prompt = "[C]ontinue, [S]top, [N]onstop: ";
const std::string pause_text = "End of report - [ANY KEY] to return to BBS";
const std::string report_title = "CURRENT WEATHER CONDITIONS";

std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

// A local session in a fresh directory, its station served by station-sim with `sim_args`
// (and `replies`, when given, as its reply file).
struct LocalDoor {
    explicit LocalDoor(std::vector<std::string> sim_args, const std::string& replies = {},
                       const std::string& reply_wait = "50",
                       std::optional<std::string> endpoint = std::nullopt) {
        dir.write("BRELON.CFG",
                  dos_text({"WXPORT=1", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true));
        dir.write("DOOR.SYS", local_door_sys());
        if (!replies.empty()) {
            sim_args.insert(sim_args.end(),
                            {"--replies", dir.write("replies.txt", replies).string()});
        }
        sim = std::make_unique<StationSimRun>(dir, sim_args);
        started = SteadyClock::now();
        door = std::make_unique<ProgramRun>(
            RunOptions{BRELON_BIN,
                       {},
                       dir.path(),
                       {{"BRELON_REPLY_WAIT_MS", reply_wait},
                        {"BRELON_COM1", endpoint.value_or(sim->endpoint())}}});
    }

    // Waits for the line that says the station is not answering and returns the console's
    // screen then; answers the end-of-report pause and checks the door ends as it should.
    std::string not_answering_then_end(std::chrono::milliseconds bound) {
        if (!door->wait_for(pause_text, bound)) {
            ADD_FAILURE() << "no end-of-report pause\n" << door->output();
            return {};
        }
        took = SteadyClock::now() - started;
        Screen screen;
        screen.feed(door->output());
        const std::string shown = joined(screen.rows());
        EXPECT_NE(shown.find(" Station not answering: no current readings are available."),
                  std::string::npos)
            << shown;
        EXPECT_EQ(door->output().find(report_title), std::string::npos) << "no report of nothing";
        EXPECT_EQ(door->output().find(prompt), std::string::npos);
        door->type("q");
        EXPECT_EQ(door->wait_exit(10s), 0);
        EXPECT_EQ(door->modes().c_lflag, door->modes_before().c_lflag);
        return shown;
    }

    // Waits for the report's first page and returns it as the console shows it, then answers
    // the rest of the session. Checks the end every fault must come to: exit status 0 within
    // `bound` of the start, and the terminal's modes as they were.
    std::string report_then_end(std::chrono::milliseconds bound = 30s) {
        std::string first_page;
        if (!door->wait_for(prompt, bound)) {
            ADD_FAILURE() << "no report\n" << door->output();
            return first_page;
        }
        Screen screen;
        screen.feed(door->output());
        first_page = joined(screen.rows());
        EXPECT_NE(first_page.find(report_title), std::string::npos) << first_page;
        EXPECT_TRUE(finish_door_session(*door)) << door->output();
        EXPECT_EQ(door->wait_exit(10s), 0);
        EXPECT_LT(SteadyClock::now() - started, bound);
        const termios now = door->modes();
        const termios& before = door->modes_before();
        EXPECT_EQ(now.c_lflag, before.c_lflag);
        EXPECT_EQ(now.c_iflag, before.c_iflag);
        EXPECT_EQ(now.c_oflag, before.c_oflag);
        return first_page;
    }

    // What the console got while the station was queried: from the "Please wait" line to the
    // report's new page, which blanks the rows from row 1 down.
    std::string query_output() const {
        const std::string out = door->output();
        const std::size_t from = out.find("retrieving current weather data ...");
        const std::size_t title = out.find(report_title, from);
        if (from == std::string::npos || title == std::string::npos) {
            return {};
        }
        return out.substr(from, out.rfind("\x1b[1;1H", title) - from);
    }

    TempDir dir;
    std::unique_ptr<StationSimRun> sim;
    SteadyClock::time_point started;
    std::unique_ptr<ProgramRun> door;
    SteadyClock::duration took{};
};

// Waits until the station has received `count` commands; when they came, how long that took.
std::optional<SteadyClock::duration> wait_for_commands(const StationSimRun& sim, std::size_t count,
                                                       std::chrono::milliseconds timeout) {
    const auto from = SteadyClock::now();
    while (SteadyClock::now() - from < timeout) {
        if (sim.commands().size() >= count) {
            return SteadyClock::now() - from;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(StationFaults, UnansweredCommandsLeaveOnlyTheirReadingsEmpty) {
    LocalDoor local({"--ignore", "ATRD", "--ignore", "ATRTO", "--ignore", "ATRWA"});
    const std::string page = local.report_then_end();
    EXPECT_EQ(local.sim->commands(), query_commands());
    // The date is built from nothing; the answers after each silence are not shifted.
    EXPECT_TRUE(std::regex_search(page, std::regex(R"(│    /          13:45:02     │)"))) << page;
    EXPECT_TRUE(std::regex_search(page, std::regex(R"(Current Temperature:   0°F .*74°F)")))
        << page;
    EXPECT_TRUE(std::regex_search(page, std::regex(R"(Highest Temperature:  91°F)"))) << page;
}

TEST(StationFaults, SilenceInTheMiddleOfALine) {
    // The 43rd command, ATRWGH, is answered "W032 265 07/14 12:12:07"; its first half comes,
    // then the station falls silent.
    const std::string half = "W032 265 07";
    const std::string whole = "W032 265 07/14 12:12:07";
    {
        SCOPED_TRACE("a pause of a few poll cycles: the reply is whole");
        LocalDoor local({"--stall-after", "42", "--stall-ms", "300"});
        local.report_then_end();
        EXPECT_EQ(local.sim->commands(), query_commands());
        EXPECT_NE(local.query_output().find(whole + "\r"), std::string::npos)
            << local.query_output();
    }
    {
        SCOPED_TRACE("nobody at the console: the read ends after 20 silent cycles of 50 ms");
        LocalDoor local({"--stall-after", "42"});
        ASSERT_TRUE(local.door->wait_for(half, 20s)) << local.door->output();
        ASSERT_TRUE(wait_for_commands(*local.sim, 44, 20s));
        // 20 cycles are a second from the read's start, which came just before the half, and
        // are counted from when the half reached the console, however late the test saw it.
        EXPECT_GE(SteadyClock::now() - *local.door->seen_at(half), 600ms)
            << "the door waited through the silence";
        local.report_then_end();
        EXPECT_EQ(local.sim->commands(), query_commands());
        EXPECT_EQ(local.query_output().find(whole), std::string::npos);
    }
    {
        SCOPED_TRACE("a key at the console ends the read long before 20 cycles of 500 ms");
        LocalDoor local({"--stall-after", "42"}, {}, "500");
        ASSERT_TRUE(local.door->wait_for(half, 20s)) << local.door->output();
        local.door->type("x");
        const auto waited = wait_for_commands(*local.sim, 44, 20s);
        ASSERT_TRUE(waited);
        EXPECT_LT(*waited, 5s);
        local.report_then_end();
        EXPECT_EQ(local.sim->commands(), query_commands());
    }
}

// Every escape sequence in the console's bytes that the console itself did not write.
std::vector<std::string> foreign_escapes(const std::string& out) {
    static const std::regex own(
        "\x1b\\[\\d+;\\d+H|\x1b\\[2J\x1b\\[H|\x1b\\[0;\\d+;\\d+m|\x1b\\[0m|\x1b\\[D|"
        "\x1b\\[\\d+;\\d+r\x1b\\[H|\x1b"
        "7\x1b\\[r\x1b"
        "8");
    std::vector<std::string> foreign;
    for (std::size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at)) {
        std::smatch match;
        const auto from = out.begin() + static_cast<std::ptrdiff_t>(at);
        if (std::regex_search(from, out.end(), match, own,
                              std::regex_constants::match_continuous)) {
            at += static_cast<std::size_t>(match.length());
        } else {
            foreign.push_back(out.substr(at, 12));
            ++at;
        }
    }
    return foreign;
}

// Station garbage: NUL, 0xFF, a clear-screen, a colour and a window-title sequence. ATRT's
// answer (commands 1 and 7) is also the report's station time, shown whole in the title box;
// ATRWG's (command 42) is among the last answers, still on the console when the report starts.
const std::string garbage_time = "\\x1b]0;OWNED\\x07\\x00\\xff\\x1b[2JX\\x1b[31m12:00";
// As kept: every control byte a '?', so neither screen ever receives a control from the station.
const std::string garbage_time_kept = "?]0;OWNED??\xff?[2JX?[31m12:00";
const std::string garbage_replies =
    "ATRT\t" + garbage_time + "\nATRWG\t\\x1b[2J\\x1b[H\\x1b[5mOK\n";

TEST(StationFaults, GarbageBytesReachTheConsoleAsGlyphsNeverAsControls) {
    LocalDoor local({}, garbage_replies);
    const std::string page = local.report_then_end();
    const std::string out = local.door->output();
    EXPECT_EQ(foreign_escapes(out), std::vector<std::string>{});
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(out.find(std::string(1, '\0')), std::string::npos);

    // In the report the controls were kept as '?' and 0xFF shows as a non-breaking space; during
    // the query the console shows the answers as they came, ESC as its arrow; the clear-screen
    // cleared nothing.
    Screen query;
    query.feed(local.query_output());
    const std::string shown = joined(query.rows());
    EXPECT_NE(page.find("07/14/95" + std::string(10, ' ') + "?]0;OWNED??\u00a0?[2JX?[31m12:00"),
              std::string::npos)
        << page;
    EXPECT_NE(shown.find("WC088\n←[2J←[H←[5mOK\nW032 265 07/14 12:12:07\n"), std::string::npos)
        << shown;
}

TEST(StationFaults, TheCallerGetsTheStationsControlBytesAsQuestionMarks) {
    TempDir dir;
    dir.write("BRELON.CFG",
              dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true));
    dir.write("DOOR.SYS", dos_text({"COM1:", "2400",       "8",    "1",  "2400", "Y", "N",  "Y",
                                    "Y",     "JOE CALLER", "Town", "",   "",     "",  "20", "1",
                                    "",      "3600",       "60",   "GR", "0",    "N"},
                                   true));
    CallerLine caller;
    StationSimRun sim(dir, {"--replies", dir.write("replies.txt", garbage_replies).string()});
    ProgramRun door(
        {BRELON_BIN, {}, dir.path(), remote_door_environment(caller.device(), sim.endpoint())});
    ASSERT_TRUE(caller.wait_for(prompt, 30s)) << door.output();
    caller.type("c");
    ASSERT_TRUE(caller.wait_for_count(prompt, 2));
    caller.type("\r");
    ASSERT_TRUE(caller.wait_for(pause_text));
    caller.type("x");
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_EQ(door.modes().c_lflag, door.modes_before().c_lflag);

    // The title box's date and time row carries the reply as kept; no station control reaches
    // the caller, and the station's answers during the query never reach the caller.
    const std::string received = caller.received();
    EXPECT_NE(received.find("07/14/95" + std::string(10, ' ') + garbage_time_kept),
              std::string::npos);
    EXPECT_EQ(received.find("\x1b]"), std::string::npos);
    EXPECT_EQ(received.find("\x1b[31m"), std::string::npos);
    EXPECT_EQ(received.find(std::string(1, '\0')), std::string::npos);
    EXPECT_EQ(received.find("OK"), std::string::npos);
    // The console mirrors the session with the bytes as glyphs.
    EXPECT_EQ(foreign_escapes(door.output()), std::vector<std::string>{});
    Screen console;
    console.feed(door.output());
    EXPECT_NE(joined(console.rows()).find("Returning to main menu."), std::string::npos);
}

TEST(StationFaults, AnEndlessLineIsCutIntoRepliesOf1024Characters) {
    // From ATRTO on (commands 27 to 44) every read meets the same megabyte without a CR.
    LocalDoor local({}, "ATRTO\t" + std::string(1 << 20, 'Z') + "\n", "200");
    local.report_then_end(60s);
    // Each reply shows on the console as rows of 80 and a last row of 1024 mod 80 = 64.
    std::vector<std::size_t> replies;
    std::size_t gathered = 0;
    std::istringstream lines(local.query_output());
    for (std::string line; std::getline(lines, line);) {
        std::erase(line, '\r');
        if (line.empty() || line.find_first_not_of('Z') != std::string::npos) {
            continue;
        }
        gathered += line.size();
        if (line.size() < 80) {
            replies.push_back(gathered);
            gathered = 0;
        }
    }
    EXPECT_EQ(replies, std::vector<std::size_t>(18, 1024));
}

TEST(StationFaults, AFloodOfLineFeedsIsBoundedLikeALongLine) {
    // ATRTO is answered by a megabyte of LF, then a reading. A read that skipped LFs without
    // bound would wait out the whole flood and take that reading as ATRTO's reply.
    std::string flood;
    for (int i = 0; i < (1 << 20); ++i) {
        flood += "\\n";
    }
    LocalDoor local({}, "ATRTO\t" + flood + "T077\n", "200");
    const std::string page = local.report_then_end(60s);
    EXPECT_NE(page.find("│     Current Temperature:   0°F     │"), std::string::npos) << page;
}

TEST(StationFaults, ASecondLineInEachAnswerIsThrownAway) {
    LocalDoor local({"--second-line", "99/99/99 JUNK"});
    const std::string page = local.report_then_end();
    EXPECT_EQ(local.sim->commands(), query_commands());
    EXPECT_EQ(local.query_output().find("JUNK"), std::string::npos) << local.query_output();
    EXPECT_NE(page.find("07/14/95          13:45:02"), std::string::npos) << page;
    EXPECT_NE(page.find("Current Temperature:  88°F"), std::string::npos) << page;
}

TEST(StationFaults, AStationThatCannotAnswerIsSaidSoAtOnce) {
    const RefusingPort refusing;
    struct Case {
        const char* what;
        std::vector<std::string> sim_args;
        std::optional<std::string> endpoint;  // in place of the simulator's
        std::size_t commands;                 // the station received
        int cycle_ms;
        double most_cycles;  // from the start to the line, generously
    };
    const Case cases[] = {
        {"silent", {"--silent"}, std::nullopt, 4, 250, 30},
        {"vanishes mid-query: the pty's master closes",
         {"--exit-after", "20"},
         std::nullopt,
         20,
         250,
         30},
        {"vanishes mid-query: the TCP peer goes",
         {"--listen", "0", "--exit-after", "20"},
         std::nullopt,
         20,
         250,
         30},
        // The rest of the answer is not waited for: the 20 cycles of silence mid-line would
        // take 10 s.
        {"vanishes in the middle of an answer: the TCP peer goes",
         {"--listen", "0", "--stall-after", "20", "--exit-after", "21"},
         std::nullopt,
         21,
         500,
         6},
        {"no such device", {}, "/dev/brelon-no-such-device", 0, 250, 30},
        {"the connection is refused", {}, refusing.endpoint(), 0, 250, 30},
        // Each read ends within its bound of cycles, and the session within its own.
        {"trickles bytes without ever ending a line",
         {"--trickle-ms", "10"},
         std::nullopt,
         1,
         50,
         2 * station::session_cycles_bound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalDoor local(c.sim_args, {}, std::to_string(c.cycle_ms), c.endpoint);
        const auto bound = std::chrono::milliseconds(static_cast<int>(c.most_cycles * c.cycle_ms));
        local.not_answering_then_end(bound + 10s);
        EXPECT_LT(local.took, bound + 5s);
        EXPECT_EQ(local.sim->commands().size(), c.commands);
    }
}

// A station line that went away under the query is opened again by its path only where the
// path still names the kind of device it first named, and never where it was the pty's own
// path (the pty's number goes to the next pty opened on the machine). Otherwise the operator is
// told why, once, and the station is not answering.
TEST(StationFaults, AVanishedLineIsOpenedAgainOnlyWhereItsPathNamesTheSameKindOfDevice) {
    namespace fs = std::filesystem;
    enum class Becomes { stays, fifo, regular_file, door_terminal, another_station };
    struct Case {
        const char* what;
        Becomes becomes;     // what a link to the station's pty is made when it vanishes
        const char* reason;  // in the operator line; nullptr: opened again, the report shown
    };
    const Case cases[] = {
        {"the pty's own path", Becomes::stays, "its pty has gone"},
        {"a link made a FIFO", Becomes::fifo, "it names a FIFO now"},
        {"a link made a regular file", Becomes::regular_file, "it names a regular file now"},
        // Opened, the commands would be typed on the sysop's screen.
        {"a link to the door's own terminal", Becomes::door_terminal,
         "it names another kind of character device now"},
        {"a link to another station's pty: followed", Becomes::another_station, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("BRELON.CFG",
                  dos_text({"WXPORT=1", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true));
        dir.write("DOOR.SYS", local_door_sys());
        // It answers one command and half of the next, and is silent then: the door waits
        // mid-line (20 cycles of a second) until the station vanishes.
        StationSimRun sim(dir, {"--stall-after", "1"});
        const fs::path link = dir.path() / "station";
        const bool through_link = c.becomes != Becomes::stays;
        if (through_link) {
            fs::create_symlink(sim.endpoint(), link);
        }
        const std::string endpoint = through_link ? link.string() : sim.endpoint();
        ProgramRun door({BRELON_BIN,
                         {},
                         dir.path(),
                         {{"BRELON_REPLY_WAIT_MS", "1000"},
                          {"BRELON_COM1", endpoint},
                          {"BRELON_LOG", (dir.path() / "brelon.log").string()}}});
        ASSERT_TRUE(eventually([&] { return sim.commands().size() >= 2; })) << door.output();
        TempDir other_dir;
        std::optional<StationSimRun> other;
        if (through_link) {
            fs::remove(link);
        }
        switch (c.becomes) {
            case Becomes::stays:
                break;
            case Becomes::fifo:
                ASSERT_EQ(::mkfifo(link.c_str(), 0600), 0);
                break;
            case Becomes::regular_file:
                dir.write("station", "ATRT\r\n");
                break;
            case Becomes::door_terminal:
                fs::create_symlink("/dev/tty", link);
                break;
            case Becomes::another_station:
                other.emplace(other_dir);
                fs::create_symlink(other->endpoint(), link);
                break;
        }
        sim.vanish();
        if (c.reason == nullptr) {
            ASSERT_TRUE(door.wait_for(prompt)) << door.output();
            EXPECT_TRUE(finish_door_session(door)) << door.output();
            EXPECT_EQ(door.wait_exit(10s), 0);
            EXPECT_EQ(other->commands(), query_commands());
            continue;
        }
        ASSERT_TRUE(door.wait_for(pause_text)) << door.output();
        Screen screen;
        screen.feed(door.output());
        const std::string shown = joined(screen.rows());
        EXPECT_NE(shown.find(" Station not answering: no current readings are available."),
                  std::string::npos)
            << shown;
        door.type("q");
        EXPECT_EQ(door.wait_exit(10s), 0);
        const std::string log = dir.read("brelon.log");
        const std::string line = "Station port COM1: cannot open " + endpoint + " (BRELON_COM1): ";
        EXPECT_EQ(occurrences(log, line), 1u) << log;
        EXPECT_NE(log.find(line + c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("so it is not opened again."), std::string::npos) << log;
        EXPECT_EQ(sim.commands().size(), 2u);
    }
}

}  // namespace
}  // namespace brelon::testing
