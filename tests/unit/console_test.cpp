#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <map>

#include "platform/environment.h"

#include "support/program_run.h"
#include "support/screen.h"

namespace brelon::platform {
namespace {

// The console writing into a pipe; what came out is rendered by libvterm.
class ConsoleOnScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end_.reset(fds[0]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        console_ = std::make_unique<AnsiConsole>(Descriptor(fds[1]));
    }
    testing::Screen& rendered() {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(read_end_.get(), buffer, sizeof buffer)) > 0) {
            bytes_.append(buffer, static_cast<std::size_t>(n));
            screen_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        return screen_;
    }
    Descriptor read_end_;
    std::unique_ptr<AnsiConsole> console_;
    testing::Screen screen_;
    std::string bytes_;
};

TEST_F(ConsoleOnScreen, ShowsCodePage437AsItsGlyphs) {
    console_->print(
        "\xC9\xCD\xBB 72\xF8"
        "F \xB3\xB0\xDB");
    EXPECT_EQ(rendered().row_text(1), "╔═╗ 72°F │░█");
}

TEST_F(ConsoleOnScreen, ControlBytesOfATextArriveAsPicturesNotControls) {
    console_->print("a\x1b[2Jb\r\n\x07\x08\x0c\x7f");
    testing::Screen& screen = rendered();
    EXPECT_EQ(screen.row_text(1), "a←[2Jb♪◙•◘♀⌂");
    EXPECT_EQ(bytes_.find('\x1b' + std::string("[2J")), std::string::npos);
}

TEST_F(ConsoleOnScreen, Character29MovesOneColumnLeft) {
    console_->print("abc\x1d \x1d");
    console_->print("X");
    EXPECT_EQ(rendered().row_text(1), "abX");
}

TEST_F(ConsoleOnScreen, DosColoursMapToAnsi) {
    console_->set_colours(1, 0);
    console_->print("b");
    console_->set_colours(14, 0);
    console_->print("y");
    console_->set_colours(0, 7);
    console_->print("r");
    testing::Screen& screen = rendered();
    EXPECT_EQ(screen.cell(1, 1).foreground, 4);   // DOS blue is ANSI 4
    EXPECT_EQ(screen.cell(1, 2).foreground, 11);  // DOS yellow is bright ANSI 3
    EXPECT_EQ(screen.cell(1, 3).foreground, 0);
    EXPECT_EQ(screen.cell(1, 3).background, 7);
}

TEST_F(ConsoleOnScreen, ScrollingRegionKeepsTheStatusRows) {
    console_->move_cursor(24, 1);
    console_->print("status row");
    console_->confine_scrolling(1, 23);
    for (int line = 1; line <= 30; ++line) {
        console_->print("line " + std::to_string(line));
        console_->end_line();
    }
    testing::Screen& screen = rendered();
    EXPECT_EQ(screen.row_text(24), "status row");
    EXPECT_EQ(screen.row_text(22), "line 30");
    console_->release_scrolling();
    console_.reset();  // leaves grey on black, scrolling released, the screen as it was
    EXPECT_EQ(rendered().row_text(24), "status row");
    EXPECT_NE(bytes_.rfind("\x1b[r"), std::string::npos);
}

TEST_F(ConsoleOnScreen, TextWrapsAfterColumn80) {
    console_->print(std::string(85, 'x'));
    testing::Screen& screen = rendered();
    EXPECT_EQ(screen.row_text(1), std::string(80, 'x'));
    EXPECT_EQ(screen.row_text(2), std::string(5, 'x'));
}

}  // namespace
}  // namespace brelon::platform

namespace brelon::platform {
namespace {

// Where the console goes; with the caller on standard output it must never be standard output.
TEST(LocalConsoleChoice, StandardOutputIsNeverUsedWhenItCarriesTheCaller) {
    testing::TempDir dir;
    const std::string file = (dir.path() / "console.log").string();
    struct Case {
        std::map<std::string, std::string> variables;
        bool silent;
    };
    for (const Case& c : {
             Case{{{"BRELON_CONSOLE", "none"}}, true},
             Case{{{"BRELON_COM1", "stdio"}}, true},
             Case{{{"BRELON_COM1", "stdio"}, {"BRELON_CONSOLE", "/no/such/dir/console"}}, true},
             Case{{{"BRELON_COM1", "stdio"}, {"BRELON_CONSOLE", file}}, false},
         }) {
        std::unique_ptr<Console> console = open_local_console(MapEnvironment(c.variables));
        EXPECT_EQ(dynamic_cast<NullConsole*>(console.get()) != nullptr, c.silent)
            << c.variables.size() << " " << c.variables.begin()->second;
    }
}

}  // namespace
}  // namespace brelon::platform
