// The output primitives and the session's caller-side flow, byte for byte, on fakes.
#include "door/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "door/session.h"
#include "door/station_session.h"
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

struct DoorRun {
    testing::FakePlatform fake;
    testing::FakeSerialLine line;
    std::unique_ptr<Session> session;

    explicit DoorRun(std::map<int, std::string> drop_file_changes = {}) {
        fake.files.add("BRELON.CFG",
                       dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
        std::vector<std::string> lines = {"COM1:", "2400", "8",      "1",    "2400", "Y",  "N",
                                          "Y",     "Y",    "jOHN q", "Town", "",     "",   "",
                                          "10",    "1",    "",       "3600", "60",   "GR", "0"};
        for (const auto& [n, text] : drop_file_changes) {
            lines[static_cast<std::size_t>(n - 1)] = text;
        }
        fake.files.add("DOOR.SYS", dos_text(lines, true));
        fake.environment.set("WCPORTID", "1");
        fake.environment.set("WCIRQID", "4");
        session = std::make_unique<Session>(fake.platform, line);
    }
    void run() { run_door(*session); }
};

std::string greeting(const Session& s, bool colour) {
    auto c = [&](const std::string& sequence) { return colour ? sequence : std::string(); };
    return "\f" + c(white) + " Welcome, John, to " + c(white) + "the Weather Station\r\n\r\n" +
           c(cyan) + " Version 1.01" + std::string(rights_notice) + "\r\n\r\n" + c(cyan) + " " +
           kit_identification(const_cast<Session&>(s)) + "\r\n\r\n" + c(green) +
           " Please wait a moment ... retrieving current weather data ...";
}

TEST(CallerStream, GreetingWithColour) {
    DoorRun door;
    door.line.queue("\r\rx");  // the report's two pauses, then the end of the report
    door.run();
    const std::string& sent = door.line.sent();
    ASSERT_EQ(sent.substr(0, greeting(*door.session, true).size()), greeting(*door.session, true));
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
    door.line.queue("\r\rx");
    door.run();
    EXPECT_EQ(door.line.sent().find('\x1b'), std::string::npos);
    EXPECT_EQ(door.line.sent().substr(0, greeting(*door.session, false).size()),
              greeting(*door.session, false));
    EXPECT_EQ(door.fake.console.foreground(), 7);
}

TEST(CallerStream, TheCurrentColourIsSentBeforeEveryText) {
    DoorRun door;
    Terminal& t = door.session->terminal;
    door.session->door_port.port = 1;
    t.state().colour_on = true;
    t.set_colour(Colour::yellow);
    t.write_text("a");
    t.write_text("b");
    t.write_text("");
    EXPECT_EQ(door.line.sent(), yellow + "a" + yellow + "b" + yellow);
    EXPECT_EQ(door.fake.console.text(), "ab");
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
        DoorRun door;
        door.session->door_port.port = 1;
        Terminal& t = door.session->terminal;
        t.state().colour_on = true;
        t.state().nonstop = true;
        t.state().line_counter = 5;
        door.line.queue(c.key);
        t.paging_prompt();
        EXPECT_EQ(door.line.sent(), yellow + " [C]ontinue, [S]top, [N]onstop: " + c.echo +
                                        repeated("\b \b", c.erased))
            << c.key;
        EXPECT_EQ(t.state().nonstop, c.nonstop) << c.key;
        EXPECT_EQ(t.stop_requested(), c.stop) << c.key;
        EXPECT_EQ(t.state().line_counter, 0);
    }
}

TEST(PagingPrompt, LineCountingPromptsAfterThePageLengthUnlessNonstop) {
    DoorRun door;
    door.session->door_port.port = 1;
    Terminal& t = door.session->terminal;
    t.state().page_length = 3;
    door.line.queue("n");
    for (int i = 0; i < 10; ++i) {
        t.write_line("line");
    }
    const std::string& sent = door.line.sent();
    EXPECT_EQ(sent.find("[C]ontinue"), sent.rfind("[C]ontinue"));  // only the first one
    EXPECT_EQ(sent.find(" [C]ontinue"), std::string("line\r\n").size() * 4);
    t.state().page_length = 0;
    t.state().nonstop = false;
    door.line.clear_sent();
    for (int i = 0; i < 10; ++i) {
        t.write_line("line");
    }
    EXPECT_EQ(door.line.sent().find("[C]ontinue"), std::string::npos);
}

TEST(PagingPrompt, ARemoteSessionIgnoresTheLocalKeyboard) {
    DoorRun door;
    door.session->door_port.port = 1;
    door.fake.keyboard.press("s");
    door.line.queue("\r");
    door.session->terminal.paging_prompt();
    EXPECT_FALSE(door.session->terminal.stop_requested());
}

TEST(Endings, CarrierLostDuringTheGreeting) {
    DoorRun door;
    door.line.drop_carrier();
    door.run();
    EXPECT_EQ(door.line.sent(), "");
    EXPECT_NE(door.fake.console.text().find(
                  "\n Carrier lost ... returning to main menu.\n\n\n  Returning to main menu.\n\n"),
              std::string::npos)
        << door.fake.console.text();
    EXPECT_LT(door.fake.clock.waited(), 0.5);  // no pause once the caller is gone
    EXPECT_EQ(door.session->door_port.port, 0);
}

TEST(Endings, TimeUpEndsTheSessionOnceWithoutReentering) {
    DoorRun door({{19, "0"}, {21, "1"}});  // no minutes left, a page of one line
    door.run();
    const std::string& sent = door.line.sent();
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
    EXPECT_EQ(door.line.sent(), "");
    EXPECT_NE(door.fake.console.text().find("End of report"), std::string::npos);
    EXPECT_LT(door.fake.clock.waited(), 0.5);
}

// The local console's screen as the sysop sees it, rendered by libvterm, with the caller on a
// fake line.
struct ConsoleScreenRun {
    ConsoleScreenRun() { door_port.port = 1; }
    // The console's pipe: the read end is kept here, the console writes into the other.
    static platform::Descriptor console_pipe(platform::Descriptor& read_end) {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_end.reset(fds[0]);
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        }
        return platform::Descriptor(fds[1]);
    }
    testing::Screen& rendered() {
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
    platform::Platform platform{*console,   fake.keyboard,    fake.clock,
                                fake.files, fake.environment, fake.end_request};
    testing::FakeSerialLine line;
    station::PortSettings door_port;
    std::string station_character;
    Terminal terminal{platform, door_port, line, station_character};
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

// station_character holds one character, or a zero byte and a scan code for a special key.
TEST(GetKey, ASpecialLocalKeyIsLeftAsAZeroByteAndItsScanCode) {
    DoorRun door;
    door.fake.keyboard.press(std::string{'\0', 72});
    EXPECT_EQ(door.session->terminal.get_key(), std::string({'\0', 72}));
    EXPECT_EQ(door.session->station_character, std::string({'\0', 72}));
    door.fake.keyboard.press("q");
    door.session->terminal.get_key();
    EXPECT_EQ(door.session->station_character, "q");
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
    remote.line.queue("\r\rx");
    remote.run();
    EXPECT_NE(remote.fake.console.log().find("<at 24,40>COM1 at 2400 entered at 12:00:00"),
              std::string::npos);
}

}  // namespace
}  // namespace brelon::door
