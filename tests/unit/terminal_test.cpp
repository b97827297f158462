// The output primitives and the session's caller-side flow, byte for byte, on fakes.
#include "door/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "door/session.h"
#include "support/door_in_process.h"
#include "support/fakes.h"
#include "support/program_run.h"
#include "support/screen.h"

namespace brelon::door {
namespace {

using testing::dos_text;

const std::string green = "\x1b[1;32;40m";
const std::string cyan = "\x1b[1;36;40m";
const std::string yellow = "\x1b[1;33;40m";
const std::string white = "\x1b[1;37;40m";

std::string repeated(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

using DoorRun = testing::DoorInProcess;

// The terminal alone, on a caller's line that records what it is sent.
struct TerminalRun {
    TerminalRun() {
        terminal.attach_caller();
        terminal.state().colour_on = true;
    }
    testing::FakePlatform fake;
    testing::FakeSerialLine line;
    Terminal terminal{fake.platform, line};
};

std::string greeting(const Session& s, bool colour) {
    auto c = [&](const std::string& sequence) { return colour ? sequence : std::string(); };
    return "\f" + c(white) + " Welcome, John, to " + c(white) + "the Weather Station\r\n\r\n" +
           c(cyan) + " Version 1.01" + std::string(rights_notice) + "\r\n\r\n" + c(cyan) + " " +
           s.kit.serial_identification() + "\r\n\r\n" + c(green) +
           " Please wait a moment ... retrieving current weather data ...";
}

TEST(CallerStream, GreetingWithColour) {
    DoorRun door;
    door.caller.incoming = "\r\rx";  // the report's two pauses, then the end of the report
    door.run();
    const std::string& sent = door.caller.sent;
    ASSERT_EQ(sent.substr(0, greeting(door.session, true).size()), greeting(door.session, true));
    const std::string end_of_report =
        green + "                  End of report - [ANY KEY] to return to BBS";
    const std::string tail = end_of_report + repeated("\b \b", 61) + "\r\n" + green +
                             "  Returning to main menu.\r\n\r\n";
    ASSERT_GE(sent.size(), tail.size());
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    EXPECT_GE(door.fake.clock.waited(), 1.0);  // the common ending's pause with a caller
}

TEST(CallerStream, WithoutColourNoEscapeByteIsEverSent) {
    DoorRun door({{20, "NG"}});
    door.caller.incoming = "\r\rx";
    door.run();
    EXPECT_EQ(door.caller.sent.find('\x1b'), std::string::npos);
    EXPECT_EQ(door.caller.sent.substr(0, greeting(door.session, false).size()),
              greeting(door.session, false));
    EXPECT_EQ(door.fake.console.foreground(), 7);
}

TEST(CallerStream, TheCurrentColourIsSentBeforeEveryText) {
    TerminalRun run;
    Terminal& t = run.terminal;
    t.set_colour(Colour::yellow);
    t.write_text("a");
    t.write_text("b");
    t.write_text("");
    EXPECT_EQ(run.line.sent(), yellow + "a" + yellow + "b" + yellow);
    EXPECT_EQ(run.fake.console.text(), "ab");
}

TEST(PagingPrompt, EchoEraseAndTheAnswers) {
    struct Case {
        std::string key;
        std::string echo;
        int erased;
        bool nonstop;
        bool stop;
    };
    const Case cases[] = {
        {"\r", "", 32, false, false},
        {"s", "S", 33, false, true},
        {"n", "N", 33, true, false},
        {"c", "C", 33, false, false},
    };
    for (const Case& c : cases) {
        TerminalRun run;
        Terminal& t = run.terminal;
        t.state().nonstop = true;
        t.state().line_counter = 5;
        run.line.queue(c.key);
        t.paging_prompt();
        EXPECT_EQ(run.line.sent(), yellow + " [C]ontinue, [S]top, [N]onstop: " + c.echo +
                                       repeated("\b \b", c.erased))
            << c.key;
        EXPECT_EQ(t.state().nonstop, c.nonstop) << c.key;
        EXPECT_EQ(t.stop_requested(), c.stop) << c.key;
        EXPECT_EQ(t.state().line_counter, 0);
    }
}

TEST(PagingPrompt, LineCountingPromptsAfterThePageLengthUnlessNonstop) {
    TerminalRun run;
    Terminal& t = run.terminal;
    t.state().colour_on = false;
    t.state().page_length = 3;
    run.line.queue("n");
    for (int i = 0; i < 10; ++i) {
        t.write_line("line");
    }
    const std::string& sent = run.line.sent();
    EXPECT_EQ(sent.find("[C]ontinue"), sent.rfind("[C]ontinue"));  // only the first one
    EXPECT_EQ(sent.find(" [C]ontinue"), std::string("line\r\n").size() * 4);
    t.state().page_length = 0;
    t.state().nonstop = false;
    run.line.clear_sent();
    for (int i = 0; i < 10; ++i) {
        t.write_line("line");
    }
    EXPECT_EQ(run.line.sent().find("[C]ontinue"), std::string::npos);
}

// The caller is written and read only while attached: set aside for the station, the caller
// gets nothing and the local keyboard answers, as with no caller at all; attached again, the
// caller is back.
TEST(CallerLine, OnlyAnAttachedCallerIsWrittenAndRead) {
    TerminalRun run;
    run.line.queue("c");
    run.fake.keyboard.press("k");
    for (CallerLine line : {CallerLine::set_aside, CallerLine::none}) {
        if (line == CallerLine::set_aside) {
            run.terminal.set_caller_aside();
        } else {
            run.terminal.detach_caller();
            run.terminal.set_caller_aside();  // no caller to set aside
            run.fake.keyboard.press("k");
        }
        EXPECT_EQ(run.terminal.caller_line(), line);
        run.terminal.write_line("text");
        run.terminal.new_page();
        EXPECT_EQ(run.terminal.get_key(), "k");
        EXPECT_EQ(run.line.sent(), "");
    }
    run.terminal.attach_caller();
    run.terminal.write_text("x");
    EXPECT_EQ(run.line.sent(), "x");
    EXPECT_EQ(run.terminal.get_key(), "c");
}

TEST(PagingPrompt, ARemoteSessionIgnoresTheLocalKeyboard) {
    TerminalRun run;
    run.fake.keyboard.press("s");
    run.line.queue("\r");
    run.terminal.paging_prompt();
    EXPECT_FALSE(run.terminal.stop_requested());
}

TEST(Endings, CarrierLostDuringTheGreeting) {
    DoorRun door;
    door.caller.carrier = false;
    door.run();
    EXPECT_EQ(door.caller.sent, "");
    EXPECT_NE(door.fake.console.text().find(
                  "\n Carrier lost ... returning to main menu.\n\n\n  Returning to main menu.\n\n"),
              std::string::npos)
        << door.fake.console.text();
    EXPECT_LT(door.fake.clock.waited(), 0.5);  // no pause once the caller is gone
    EXPECT_EQ(door.session.terminal.caller_line(), CallerLine::none);
}

// The caller's XOFF that never lifts holds the node for one send bound, not one per send: the
// first send held that long is the carrier-lost ending, and nothing is held after it.
TEST(Endings, ACallersXoffHoldsTheNodeOneSendBound) {
    struct Case {
        const char* what;
        std::string keys;  // the XOFF comes right behind the last key
    };
    const Case cases[] = {
        {"the first report pause's erase", "\r\x13"},
        {"the end-of-report pause's erase", "\r\rx\x13"},
    };
    for (const Case& c : cases) {
        DoorRun door;
        door.caller.incoming = c.keys;
        door.run();
        EXPECT_EQ(door.caller.held_sends, 1) << c.what;
        const double send_bound_seconds = station::KitTimings{}.send_hold_ms / 1000.0;
        EXPECT_LT(door.fake.clock.waited(), send_bound_seconds + 30) << c.what;
        const std::string& console = door.fake.console.text();
        EXPECT_EQ(testing::occurrences(console, " Carrier lost ... returning to main menu."), 1u)
            << c.what << "\n"
            << console;
        EXPECT_EQ(testing::occurrences(console, "  Returning to main menu."), 1u) << c.what;
    }
}

TEST(Endings, TimeUpEndsTheSessionOnceWithoutReentering) {
    DoorRun door({{19, "0"}, {21, "1"}});  // no minutes left, a page of one line
    door.run();
    const std::string& sent = door.caller.sent;
    const std::string expected_tail = "the Weather Station\r\n\r\n" + yellow +
                                      " Sorry, John - your time has expired for this call.\r\n" +
                                      "\r\n" + green + "  Returning to main menu.\r\n\r\n";
    ASSERT_GE(sent.size(), expected_tail.size());
    EXPECT_EQ(sent.substr(sent.size() - expected_tail.size()), expected_tail) << sent;
    EXPECT_EQ(sent.find("Sorry"), sent.rfind("Sorry"));
    EXPECT_EQ(sent.find("[C]ontinue"), std::string::npos);
}

TEST(Endings, LocalSessionWithoutKeyboardEndsWithoutWaiting) {
    DoorRun door({{1, "COM0:"}});
    door.fake.keyboard.set_present(false);
    door.run();
    EXPECT_EQ(door.caller.sent, "");
    EXPECT_NE(door.fake.console.text().find("End of report"), std::string::npos);
    EXPECT_LT(door.fake.clock.waited(), 0.5);
}

// The local console's screen as the sysop sees it, rendered by libvterm, with the caller on a
// fake line.
struct ConsoleScreenRun {
    ConsoleScreenRun() { terminal.attach_caller(); }
    // The console's pipe: the read end is kept here, the console writes into the other.
    static platform::Descriptor console_pipe(platform::Descriptor& read_end) {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_end.reset(fds[0]);
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        }
        return platform::Descriptor(fds[1]);
    }
    // The screen once the console has written what it gathered.
    testing::Screen& rendered() {
        console->flush();
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
            screen.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        return screen;
    }
    testing::FakePlatform fake;
    platform::Descriptor read_end;
    std::unique_ptr<platform::AnsiConsole> console =
        std::make_unique<platform::AnsiConsole>(console_pipe(read_end));
    platform::Platform platform{*console,         fake.keyboard,    fake.clock, fake.files,
                                fake.environment, fake.end_request, fake.log};
    testing::FakeSerialLine line;
    Terminal terminal{platform, line};
    testing::Screen screen;
};

TEST(NewPage, ClearsAllEightyColumnsOfTheTextWindowAndLeavesTheCursorWhereItWas) {
    ConsoleScreenRun run;
    platform::Console& console = *run.console;
    console.move_cursor(24, 1);
    console.print("status");
    console.confine_scrolling(1, 23);
    for (int row = 1; row <= 23; ++row) {
        console.move_cursor(row, 1);
        console.print(std::string(80, static_cast<char>('A' + row % 26)));
    }
    console.move_cursor(1, 1);
    console.print(std::string(85, 'o'));  // an operator line that wrapped
    ASSERT_EQ(run.rendered().text(1, 80, 1), "o");

    run.terminal.new_page();
    testing::Screen& screen = run.rendered();
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(screen.row_text(row), "") << "row " << row << "\n" << screen.dump();
    }
    EXPECT_EQ(screen.row_text(24), "status");
    EXPECT_EQ(screen.cursor(), std::make_pair(23, 80)) << "where 79 blanks a row left it";
    EXPECT_EQ(run.line.sent(), "\f") << "the caller gets a form feed, nothing else";

    // The next text does not fit after column 80: it starts on a new line, scrolling the window.
    run.terminal.write_text("Welcome");
    EXPECT_EQ(run.rendered().row_text(23), "Welcome");
    EXPECT_EQ(run.rendered().row_text(22), "");
    EXPECT_EQ(run.rendered().row_text(24), "status");
}

// A local key is one character, or a zero byte and a scan code for a special key.
TEST(GetKey, ASpecialLocalKeyIsAZeroByteAndItsScanCode) {
    DoorRun door;
    door.fake.keyboard.press(std::string{'\0', 72});
    EXPECT_EQ(door.session.terminal.get_key(), std::string({'\0', 72}));
    door.fake.keyboard.press("q");
    EXPECT_EQ(door.session.terminal.get_key(), "q");
}

TEST(GetKey, WhatTheConsoleGatheredIsWrittenBeforeItWaits) {
    TerminalRun run;
    run.line.queue("c");
    run.terminal.write_text(paging_prompt_text);
    run.terminal.get_key();
    EXPECT_EQ(run.fake.console.unflushed(), "") << "the prompt is on the screen during the wait";
}

TEST(StatusArea, LocalAndRemoteRows) {
    DoorRun local({{1, "COM0:"}});
    for (const char* key : {"\r", "\r", "x"}) {
        local.fake.keyboard.press(key);
    }
    local.run();
    EXPECT_NE(local.fake.console.log().find("<at 24,40>LOCAL MODE entered at 12:00:00"),
              std::string::npos);
    EXPECT_NE(local.fake.console.log().find("<at 25,5>jOHN q authorized until 13:00"),
              std::string::npos);
    EXPECT_NE(local.fake.console.log().find("<at 25,55>Security:  10 "), std::string::npos);
    EXPECT_NE(local.fake.console.log().find("<colour 7/0><scroll 1-23>"), std::string::npos);

    DoorRun remote;
    remote.caller.incoming = "\r\rx";
    remote.run();
    EXPECT_NE(remote.fake.console.log().find("<at 24,40>COM1 at 2400 entered at 12:00:00"),
              std::string::npos);
}

}  // namespace
}  // namespace brelon::door
