// Whole door sessions on a pty, the local console rendered by libvterm.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/program_run.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// The door in a local session on station-sim, the drop file under `drop_file_name`: the
// door finds it whatever the case of its name.
struct LocalSession {
    explicit LocalSession(const std::string& drop_file_name) {
        dir.write("BRELON.CFG", dos_text({"WXPORT=1", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
        dir.write(drop_file_name, local_door_sys());
        sim = std::make_unique<StationSimRun>(dir);
        door = std::make_unique<ProgramRun>(
            RunOptions{BRELON_BIN,
                       {},
                       dir.path(),
                       {{"BRELON_REPLY_WAIT_MS", "50"}, {"BRELON_COM1", sim->endpoint()}}});
    }
    TempDir dir;
    std::unique_ptr<StationSimRun> sim;
    std::unique_ptr<ProgramRun> door;
};

// The report pauses twice; a carriage return at the local keyboard goes on each time.
void answer_report_prompts(ProgramRun& door) {
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        ASSERT_TRUE(door.wait_for_count("[C]ontinue, [S]top, [N]onstop: ", prompt)) << prompt;
        door.type("\r");
    }
}

int find_row(const Screen& screen, const std::string& text) {
    for (int row = 1; row <= 25; ++row) {
        if (screen.row_text(row).find(text) != std::string::npos) {
            return row;
        }
    }
    return 0;
}

TEST(LocalSession, StatusRowsGreetingAndTheEndOfReportPause) {
    LocalSession session("door.sys");
    ProgramRun& door = *session.door;
    answer_report_prompts(door);
    ASSERT_TRUE(door.wait_for("[ANY KEY]")) << door.output();
    Screen screen;
    screen.feed(door.output());

    const std::string row24 = screen.text(24, 1, 80);
    EXPECT_EQ(row24.substr(0, 4), "    ");
    EXPECT_EQ(screen.text(24, 5, 19), "the Weather Station");
    EXPECT_TRUE(std::regex_match(screen.text(24, 40, 30),
                                 std::regex("LOCAL MODE entered at \\d\\d:\\d\\d:\\d\\d")))
        << screen.dump();
    EXPECT_TRUE(std::regex_match(screen.text(25, 5, 31),
                                 std::regex("SARA LEE authorized until \\d\\d:\\d\\d")))
        << screen.dump();
    EXPECT_EQ(screen.text(25, 55, 15), "Security:  100 ");
    for (int row : {24, 25}) {
        for (int column : {1, 5, 40, 78}) {
            Cell cell = screen.cell(row, column);
            EXPECT_EQ(cell.background, 7) << row << "," << column;
            EXPECT_EQ(cell.foreground, 0) << row << "," << column;
        }
        EXPECT_NE(screen.cell(row, 79).background, 7)
            << "columns 79 and 80 keep the screen's colour";
    }

    // The greeting as it stood when the station session began.
    const std::string please_wait = "retrieving current weather data ...";
    Screen greeting;
    greeting.feed(door.output().substr(0, door.output().find(please_wait) + please_wait.size()));
    int welcome = find_row(greeting, " Welcome, Sara, to the Weather Station");
    ASSERT_GT(welcome, 0) << greeting.dump();
    EXPECT_LT(welcome, 24);
    EXPECT_EQ(greeting.row_text(welcome + 2).substr(0, 13), " Version 1.01");
    EXPECT_EQ(greeting.cell(welcome, 3).foreground, 15);      // bright white
    EXPECT_EQ(greeting.cell(welcome + 2, 3).foreground, 14);  // DOS light cyan 11 is ANSI 14
    EXPECT_EQ(find_row(greeting, " Please wait a moment ... " + please_wait), 23)
        << greeting.dump();
    int pause = find_row(screen, "End of report - [ANY KEY] to return to BBS");
    EXPECT_EQ(pause, 23);
    EXPECT_EQ(screen.cell(pause, 20).foreground, 10);  // green

    EXPECT_TRUE(door.running());
    door.type("q");
    EXPECT_EQ(door.wait_exit(10s), 0);
    Screen after;
    after.feed(door.output());
    // The common ending's text, then two more line ends; the text window scrolled up. At exit
    // the cursor goes to a fresh row under the status rows, which scrolls the whole screen one
    // row up: the shell's prompt comes below them.
    EXPECT_EQ(after.row_text(20), "  Returning to main menu.") << after.dump();
    EXPECT_EQ(after.row_text(21), "");
    EXPECT_EQ(find_row(after, "End of report"), 0) << "the pause text was erased";
    EXPECT_EQ(after.text(23, 5, 19), "the Weather Station") << "the screen is not cleared";
    EXPECT_EQ(after.cursor(), std::make_pair(25, 1)) << after.dump();
    EXPECT_EQ(after.row_text(25), "");
    // The terminal's own colours and its whole screen scrolling, as the shell expects.
    const std::string& output = door.output();
    EXPECT_TRUE(output.ends_with("\x1b[0m")) << ::testing::PrintToString(
        output.substr(output.size() - std::min<std::size_t>(output.size(), 40)));
    EXPECT_GT(output.rfind("\x1b[r"), output.rfind("\x1b[1;23r"));
    termios before = door.modes_before();
    termios now = door.modes();
    EXPECT_EQ(before.c_lflag, now.c_lflag);
    EXPECT_EQ(before.c_iflag, now.c_iflag);
}

TEST(LocalSession, SigtermEndsItAsTheCallerHangingUpWould) {
    LocalSession session("DOOR.SYS");
    ProgramRun& door = *session.door;
    answer_report_prompts(door);
    ASSERT_TRUE(door.wait_for("[ANY KEY]"));
    door.signal(SIGTERM);
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_NE(door.output().find(" Carrier lost ... returning to main menu."), std::string::npos);
    EXPECT_EQ(door.modes().c_lflag, door.modes_before().c_lflag);
}

}  // namespace
}  // namespace brelon::testing
