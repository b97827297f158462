// The door's endings as the sysop sees them on the local console.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/program_run.h"
#include "support/screen.h"

namespace brelon::testing {
namespace {

// The configuration for the case with no drop file: since its lines are in order, the ending can
// be put down to the missing DOOR.SYS.
const std::vector<std::string> good_config = {"; brelon test", "WXPORT=1", "WXCOM=8N1",
                                              "WXBAUD=9600", "CTSCHECK=NO"};

struct Ended {
    std::optional<int> status;
    std::chrono::milliseconds took;
    // From its first output: what a check that it did not pause measures, leaving out the
    // start, which a loaded machine makes slow.
    std::chrono::milliseconds after_output;
    std::vector<std::string> rows;
    std::string dump;
    bool modes_restored;
};

// Runs the door in `dir` to its end and gathers what the tests compare. The screen is built from
// the whole output after the exit, so the rows are those left for the sysop.
Ended run_door(const TempDir& dir, std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing entry alone, so a test that passes its own value keeps it.
    env.emplace("BRELON_REPLY_WAIT_MS", "50");
    ProgramRun door({BRELON_BIN, {}, dir.path(), env});
    Ended ended;
    ended.status = door.wait_exit(20s);
    const auto now = std::chrono::steady_clock::now();
    ended.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - door.started_at());
    // If the door wrote nothing, the time counts from its start, which makes it equal to `took`.
    ended.after_output = std::chrono::duration_cast<std::chrono::milliseconds>(
        now - door.first_output_at().value_or(door.started_at()));
    Screen screen;
    screen.feed(door.output());
    ended.rows = screen.rows();
    ended.dump = screen.dump();
    termios before = door.modes_before();
    termios after = door.modes();
    // Only the local, input and output flags are compared; a change to the control flags or the
    // control characters would not show here.
    ended.modes_restored = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                           before.c_oflag == after.c_oflag;
    return ended;
}

TEST(DoorEndings, FatalEndingsShowTheirMessageBetweenEmptyLines) {
    struct Case {
        const char* what;
        std::vector<std::string> config;  // empty: no BRELON.CFG at all
        std::string message;
    };
    // The message is the second row of the ending. With no drop file it is empty, so that row is
    // blank and the rest of the ending is the same.
    const Case cases[] = {
        {"no configuration file", {}, " Unable to locate configuration file."},
        {"no WXCOM= line",
         {"WXPORT=1", "WXBAUD=9600", "CTSCHECK=NO"},
         " Configuration file in wrong format."},
        {"no drop file", good_config, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (!c.config.empty()) {
            dir.write("BRELON.CFG", dos_text(c.config, true));
        }
        Ended ended = run_door(dir, {{"BRELON_LOG", (dir.path() / "door.log").string()}});
        EXPECT_EQ(ended.status, 0) << c.what;
        EXPECT_LT(ended.after_output, 2000ms) << c.what << ": the fatal ending does not pause";
        std::vector<std::string> expected = {"", c.message, "", "", "  Returning to main menu.",
                                             ""};
        // The path is resolved first, because a temporary directory reached through a symbolic
        // link would otherwise differ from its real path in the message.
        const std::string looked_in =
            "No BRELON.CFG in " + std::filesystem::canonical(dir.path()).string() + ".";
        if (c.config.empty()) {
            // Where the door looked, on a row of its own and in the log.
            expected.insert(expected.begin() + 2, " " + looked_in);
        }
        // Checked both ways: the log must hold this line when there is no configuration file, and
        // must not hold it when there is one.
        EXPECT_EQ(dir.read("door.log").find("]: " + looked_in + "\n") != std::string::npos,
                  c.config.empty())
            << c.what << "\n"
            << dir.read("door.log");
        // The range below reaches expected.size() rows into the screen, so fewer rows would put
        // its end past the vector. The assertion stops the test first.
        ASSERT_GE(ended.rows.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(
                      ended.rows.begin(),
                      ended.rows.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected)
            << c.what << "\n"
            << ended.dump;
        EXPECT_TRUE(ended.modes_restored) << c.what;
    }
}

TEST(DoorEndings, ANumberTooLargeTakesTheErrorEndingWithItsPause) {
    TempDir dir;
    dir.write("BRELON.CFG", dos_text({"WXPORT=70000", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
    dir.write("DOOR.SYS", dos_text({"COM0:"}));
    Ended ended = run_door(dir);
    EXPECT_EQ(ended.status, 0);
    EXPECT_GE(ended.took, 2000ms);
    // Unlike the fatal endings, this one has no empty line above its message, so the text is in
    // the first row.
    EXPECT_EQ(ended.rows[0], "Error type: 6  has occurred.") << ended.dump;
    EXPECT_EQ(ended.rows[1], "");
    EXPECT_EQ(ended.rows[2], "  Returning to main menu.") << ended.dump;
    EXPECT_TRUE(ended.modes_restored);
}

TEST(DoorEndings, ADirectoryInPlaceOfTheConfigurationIsARunTimeFailure) {
    TempDir dir;
    // The directory has the name in small letters, and the door still finds it: the ending is
    // error 75, not the message that no configuration file was located.
    std::filesystem::create_directory(dir.path() / "brelon.cfg");
    Ended ended = run_door(dir);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.rows[0], "Error type: 75  has occurred.") << ended.dump;
    EXPECT_EQ(ended.rows[2], "  Returning to main menu.") << ended.dump;
}

TEST(DoorEndings, ASignalDuringTheErrorPauseOnlyCutsItShort) {
    TempDir dir;
    dir.write("BRELON.CFG", dos_text({"WXBAUD=99999999999"}));
    ProgramRun door({BRELON_BIN, {}, dir.path(), {}});
    // The signal must not be sent before the message is out, or it would reach the door ahead of
    // the pause that the test is about.
    ASSERT_TRUE(door.wait_for("has occurred."));
    auto signalled = std::chrono::steady_clock::now();
    door.signal(SIGTERM);
    EXPECT_EQ(door.wait_exit(10s), 0);
    // The limit is below the 2000 ms that the uncut error ending must last in the test of the
    // number too large, so a door that sat out its pause would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
    Screen screen;
    screen.feed(door.output());
    // row_text counts rows from 1 while the rows vector counts from 0, so rows 1 and 3 here are
    // rows[0] and rows[2] in the tests above.
    EXPECT_EQ(screen.row_text(1), "Error type: 6  has occurred.") << screen.dump();
    EXPECT_EQ(screen.row_text(3), "  Returning to main menu.") << screen.dump();
}

TEST(DoorEndings, CtrlCHasNoEffect) {
    TempDir dir;
    dir.write("BRELON.CFG", dos_text({"WXPORT=70000"}));
    ProgramRun door({BRELON_BIN, {}, dir.path(), {}});
    ASSERT_TRUE(door.wait_for("has occurred."));
    // These bytes are Ctrl-C and Ctrl-\, which a terminal line in its usual mode turns into SIGINT
    // and SIGQUIT. Sending both signals directly as well covers the case where the line passes the
    // bytes on as plain input.
    door.type("\x03\x1c");
    door.signal(SIGINT);
    door.signal(SIGQUIT);
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_NE(door.output().find("  Returning to main menu."), std::string::npos);
}

}  // namespace
}  // namespace brelon::testing
