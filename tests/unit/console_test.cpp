#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/environment.h"
#include "platform/system_calls.h"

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
    // The screen once the console has written what it gathered.
    testing::Screen& rendered() {
        if (console_) {
            console_->flush();
        }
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
    // Handing the terminal back: scrolling released, the cursor on a fresh row under the
    // status rows (which scrolls them up one), the terminal's own colours.
    console_.reset();
    EXPECT_EQ(rendered().row_text(23), "status row");
    EXPECT_EQ(screen.cursor(), std::make_pair(25, 1));
    EXPECT_NE(bytes_.rfind("\x1b[r"), std::string::npos);
    EXPECT_TRUE(bytes_.ends_with("\x1b[0m"));
}

TEST_F(ConsoleOnScreen, TextWrapsAfterColumn80) {
    console_->print(std::string(85, 'x'));
    testing::Screen& screen = rendered();
    EXPECT_EQ(screen.row_text(1), std::string(80, 'x'));
    EXPECT_EQ(screen.row_text(2), std::string(5, 'x'));
}

// Without controls the same text comes out plain, wrapped where the screen wraps it, each line
// ended by LF: no escape is left for a mail or a log to show.
TEST(PlainConsole, WritesTheScreensTextWithoutControls) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Descriptor read_end(fds[0]);
    {
        AnsiConsole console(Descriptor(fds[1]), AnsiConsole::Controls::left_out);
        console.clear_screen();
        console.confine_scrolling(3, 25);
        console.set_colours(15, 1);
        console.print(" Title\x01");
        console.end_line();
        console.move_cursor(5, 1);
        console.print("ab");
        console.print(std::string(80, 'x'));
        console.end_line();
        console.release_scrolling();
    }
    char buffer[4096];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)),
              " Title☺\nab\n" + std::string(80, 'x') + "\n");
}

// A reader that stops reading: the console's pipe is filled first, then one page is read, so
// that the next long write goes out in part only.
TEST(ConsoleStalled, APieceBegunGoesOnWholeAndLaterPiecesAreDroppedWhole) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    Descriptor read_end(fds[0]);
    AnsiConsole console{Descriptor(fds[1])};
    const std::string page(4096, 'f');
    std::size_t filled = 0;
    while (::write(fds[1], page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
        filled += page.size();
    }
    char buffer[65536];
    ASSERT_EQ(::read(read_end.get(), buffer, page.size()), static_cast<ssize_t>(page.size()));
    filled -= page.size();

    // 2 + 4 * 2000 bytes, of which the pipe takes 4096: the cut falls inside an ESC [ D.
    std::string text = "ab";
    for (int n = 0; n < 2000; ++n) {
        text += "x\x1d";
    }
    console.print(text);
    console.flush();
    std::string piece = "ab";
    for (int n = 0; n < 2000; ++n) {
        piece += "x\x1b[D";
    }
    console.set_colours(14, 0);  // still stalled: dropped, all of it
    console.flush();

    std::string came;
    ssize_t n;
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
        came.append(buffer, static_cast<std::size_t>(n));
    }
    console.print("hello");  // the reader is back
    console.flush();
    while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
        came.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(came.substr(0, filled), std::string(filled, 'f'));
    const std::string after = came.substr(filled);
    EXPECT_EQ(after, piece + "hello") << "the piece begun is finished before anything else";
    testing::Screen screen;
    screen.feed(after);
    EXPECT_EQ(screen.row_text(1), "abhello");
    EXPECT_EQ(screen.cell(1, 3).foreground, -1) << "the colour dropped whole is not half there";
}

// Counts the writes that reach the kernel, through the system-call seam, while it lives.
class CountedWrites {
  public:
    CountedWrites() : calls_(counting_calls()), replaced_(calls_) { writes_ = 0; }
    long writes() const { return writes_; }

  private:
    static ssize_t counting_write(int fd, const void* data, std::size_t count) {
        ++writes_;
        return real_system_calls().write(fd, data, count);
    }
    static SystemCalls counting_calls() {
        SystemCalls calls = real_system_calls();
        calls.write = counting_write;
        return calls;
    }
    static inline long writes_ = 0;  // a plain function has nowhere else to count
    SystemCalls calls_;
    SystemCallsReplaced replaced_;
};

TEST_F(ConsoleOnScreen, EachStepReachesTheTerminalInOneWrite) {
    CountedWrites counted;
    // The status area: a clear, colours, moves and texts, a scrolling region.
    console_->clear_screen();
    console_->set_colours(0, 7);
    for (int row : {24, 25}) {
        console_->move_cursor(row, 1);
        console_->print(std::string(78, ' '));
        console_->move_cursor(row, 5);
        console_->print("status " + std::to_string(row));
    }
    console_->set_colours(7, 0);
    console_->confine_scrolling(1, 23);
    EXPECT_EQ(counted.writes(), 0) << "gathered until a line end or a flush";
    console_->flush();
    EXPECT_EQ(counted.writes(), 1);
    console_->flush();
    EXPECT_EQ(counted.writes(), 1) << "nothing gathered: nothing written";

    // A station's answer echoed a byte at a time, then its line end.
    for (char c : std::string("29.92")) {
        console_->print(std::string(1, c));
    }
    console_->end_line();
    EXPECT_EQ(counted.writes(), 2);

    // A long text does not wait for a line end.
    console_->print(std::string(5000, 'x'));
    EXPECT_EQ(counted.writes(), 3);

    EXPECT_EQ(rendered().row_text(24), "    status 24");
    EXPECT_NE(bytes_.find("29.92\r\n"), std::string::npos);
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

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// BRELON_CONSOLE may name a path where someone planted a link to a file of root's: the door,
// run as root, must not append its screen there.
TEST(LocalConsoleFile, ALinkAtThePathIsNotFollowedAndTheConsoleIsOff) {
    testing::TempDir dir;
    const std::filesystem::path target = dir.write("root-only", "secret\n");
    ::chmod(target.c_str(), 0600);
    const std::filesystem::path link = dir.path() / "console.log";
    std::filesystem::create_symlink(target, link);
    const std::filesystem::path dangling = dir.path() / "dangling.log";
    std::filesystem::create_symlink(dir.path() / "absent", dangling);
    for (const std::filesystem::path& path : {link, dangling}) {
        std::unique_ptr<Console> console =
            open_local_console(MapEnvironment({{"BRELON_CONSOLE", path.string()}}));
        EXPECT_NE(dynamic_cast<NullConsole*>(console.get()), nullptr) << path;
        console->clear_screen();
        console->print("the door's screen");
        console->end_line();
    }
    EXPECT_EQ(file_text(target), "secret\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent")) << "no file made through a link";
}

TEST(LocalConsoleFile, ANewFileIsTheOwnersOnlyAndATerminalUnderDevOpensAsItIs) {
    testing::TempDir dir;
    const std::filesystem::path file = dir.path() / "console.log";
    const mode_t saved_mask = ::umask(0);
    std::unique_ptr<Console> console =
        open_local_console(MapEnvironment({{"BRELON_CONSOLE", file.string()}}));
    ::umask(saved_mask);
    EXPECT_EQ(dynamic_cast<NullConsole*>(console.get()), nullptr);
    console->print("shown");
    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    console.reset();
    EXPECT_EQ(file_text(file).substr(0, 5), "shown");

    // /dev/fd/N is a link, as many names of terminals under /dev are: it still opens.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    Descriptor read_end(fds[0]);
    Descriptor write_end(fds[1]);
    console = open_local_console(
        MapEnvironment({{"BRELON_CONSOLE", "/dev/fd/" + std::to_string(write_end.get())}}));
    EXPECT_EQ(dynamic_cast<NullConsole*>(console.get()), nullptr);
    console->print("on the terminal");
    console->flush();
    char buffer[64] = {};
    EXPECT_EQ(::read(read_end.get(), buffer, sizeof buffer), 15);
    console.reset();  // while the pipe still has its reader
}

}  // namespace
}  // namespace brelon::platform
