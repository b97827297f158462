// What a caller's terminal sends and sees, with the real door on a pty line: a key press is one
// key however many bytes it takes, and a UTF-8 terminal gets the report's glyphs.
#include <gtest/gtest.h>

#include "support/remote_door.h"
#include "support/screen.h"

namespace brelon::testing {
namespace {

TEST(CallerKeys, EachKeyPressAnswersOnePromptAndNothingIsEchoedThatIsNotPrintable) {
    struct Enter {
        const char* from;
        std::string bytes;
    };
    for (const Enter& enter : {Enter{"a telnet client in binary mode", "\r\n"},
                               Enter{"a raw pty hand-off", std::string("\r\0", 2)}}) {
        SCOPED_TRACE(enter.from);
        RemoteDoor remote;
        CallerLine& caller = remote.caller;
        ASSERT_TRUE(caller.wait_for(paging_prompt, 30s)) << remote.door->output();
        caller.type(enter.bytes);
        ASSERT_TRUE(caller.wait_for_count(paging_prompt, 2));
        // Had the Enter's second byte been a key, it would have answered the second prompt.
        caller.type("c");
        ASSERT_TRUE(caller.wait_for(report_pause_text));
        EXPECT_TRUE(answered_with(caller.received(), 2, "C")) << "each Enter answered one prompt";
        EXPECT_EQ(caller.count(paging_prompt), 2u);

        // An arrow at the end-of-report pause is one key: it ends the pause, and only the pause.
        caller.type("\x1b[A");
        EXPECT_EQ(remote.door->wait_exit(10s), 0);
        EXPECT_NE(caller.received().find(returning_text), std::string::npos);
        EXPECT_EQ(caller.received().find("\x1b[A"), std::string::npos) << "never echoed";
    }
}

TEST(CallerKeys, AnArrowAtAPromptIsOneOtherKey) {
    RemoteDoor remote;
    CallerLine& caller = remote.caller;
    ASSERT_TRUE(caller.wait_for(paging_prompt, 30s)) << remote.door->output();
    caller.type("\x1bOP");  // F1
    ASSERT_TRUE(caller.wait_for_count(paging_prompt, 2));
    caller.type("c");
    ASSERT_TRUE(caller.wait_for(report_pause_text));
    EXPECT_TRUE(answered_with(caller.received(), 2, "C"))
        << "the arrow answered the first prompt only";
    caller.type("x");
    EXPECT_EQ(remote.door->wait_exit(10s), 0);
}

TEST(Utf8Caller, SeesTheSameGlyphsAsTheLocalConsole) {
    TempDir dir;
    dir.write("BRELON.CFG", remote_door_config());
    dir.write("DOOR.SYS", remote_door_sys());
    StationSimRun sim(dir);
    CallerLine caller;
    auto environment = remote_door_environment(caller.device(), sim.endpoint());
    environment["BRELON_CHARSET"] = "utf-8";
    ProgramRun door({BRELON_BIN, {}, dir.path(), environment});
    ASSERT_TRUE(caller.wait_for(paging_prompt, 30s)) << door.output();
    ASSERT_TRUE(door.wait_for(paging_prompt));

    const std::string received = caller.received();
    Screen caller_screen;
    caller_screen.feed(received.substr(received.rfind('\f')));  // from the report's new page
    Screen console;
    console.feed(door.output());
    // The console's text window scrolls up from its last row, the caller's screen fills from
    // its first: the rows are the same, in the same order.
    auto shown_rows = [](const Screen& screen, int last_row) {
        std::vector<std::string> rows;
        for (int row = 1; row <= last_row; ++row) {
            if (!screen.row_text(row).empty()) {
                rows.push_back(screen.row_text(row));
            }
        }
        return rows;
    };
    const std::vector<std::string> caller_rows = shown_rows(caller_screen, 25);
    EXPECT_EQ(caller_rows, shown_rows(console, 23)) << caller_screen.dump() << console.dump();
    ASSERT_GE(caller_rows.size(), 10u);
    EXPECT_NE(caller_rows[0].find("╒════"), std::string::npos) << caller_screen.dump();
    EXPECT_NE(caller_screen.dump().find("88°F"), std::string::npos) << caller_screen.dump();
    // The form feed is followed by a clear an xterm-like screen obeys.
    EXPECT_NE(received.find("\f\x1b[H\x1b[2J"), std::string::npos);
    caller.type("\r");
    ASSERT_TRUE(caller.wait_for_count(paging_prompt, 2));
    caller.type("\r");
    ASSERT_TRUE(caller.wait_for(report_pause_text));
    caller.type("x");
    EXPECT_EQ(door.wait_exit(10s), 0);
}

}  // namespace
}  // namespace brelon::testing
