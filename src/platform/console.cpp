#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/cp437_text.h"
#include "platform/environment.h"
#include "platform/system_calls.h"

namespace brelon::platform {

std::string console_number_text(long number) {
    std::string digits = std::to_string(number < 0 ? -static_cast<long long>(number) : number);
    return (number < 0 ? "-" : " ") + digits + " ";
}

namespace {

constexpr int console_wait_ms = 50;
// Gathered output is written once it grows this large, so a long text without a line end
// neither waits for a wait nor grows without bound.
constexpr std::size_t gather_bound = 4096;

// The glyphs code page 437 shows for the control codes 1-31; 127 is the house.
constexpr std::array<std::string_view, 32> control_pictures = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
constexpr std::string_view house_picture = "⌂";

// DOS colour numbers in the order of the ANSI colour numbers (DOS 1 is blue, ANSI 4).
constexpr std::array<int, 8> ansi_of_dos = {0, 4, 2, 6, 1, 5, 3, 7};

class GlyphTable {
  public:
    GlyphTable() {
        for (int byte = 32; byte < 127; ++byte) {
            glyphs_[byte] = std::string(1, static_cast<char>(byte));
        }
        try {
            const std::array<std::string, 256> forms = utf8_of_each_cp437_byte();
            std::copy(forms.begin() + 128, forms.end(), glyphs_.begin() + 128);
        } catch (const std::runtime_error&) {
            // Without code page 437 the upper half shows as '?', and the screen still works.
            std::fill(glyphs_.begin() + 128, glyphs_.end(), "?");
        }
    }
    std::string_view glyph(unsigned char byte) const {
        if (byte < 32) {
            return control_pictures[byte];
        }
        if (byte == 127) {
            return house_picture;
        }
        return glyphs_[byte];
    }

  private:
    std::array<std::string, 256> glyphs_;
};

const GlyphTable& glyph_table() {
    static const GlyphTable table;  // built once, never changed
    return table;
}

// A second open file description of the same file, so it can be made non-blocking without
// touching the one shared with the BBS.
Descriptor reopen_nonblocking(int fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return Descriptor(::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace

std::string_view cp437_glyph(unsigned char byte) {
    return glyph_table().glyph(byte);
}

AnsiConsole::AnsiConsole(Descriptor out, Controls controls)
    : out_(std::move(out)), controls_(controls == Controls::written) {
    int flags = ::fcntl(out_.get(), F_GETFL);
    nonblocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
}

AnsiConsole::~AnsiConsole() {
    if (scrolling_confined_) {
        release_scrolling();
    }
    if (rows_kept_below_) {
        // The shell's prompt comes under the status rows, not over them.
        move_cursor(screen_rows, 1);
        pending_ += line_end();
    }
    if (foreground_ != 7 || background_ != 0) {
        set_colours(7, 0);
    }
    add_control("\x1b[0m");
    flush();
}

std::string_view AnsiConsole::line_end() const {
    return controls_ ? "\r\n" : "\n";
}

void AnsiConsole::add_control(std::string_view control) {
    if (controls_) {
        pending_ += control;
    }
}

void AnsiConsole::flush_when_large() {
    if (pending_.size() >= gather_bound) {
        flush();
    }
}

void AnsiConsole::flush() {
    std::string piece = std::exchange(pending_, {});
    if (!out_.valid()) {
        unfinished_.clear();
        return;
    }
    // A reader that let the console stall costs one short wait, not one for every write.
    if (!unfinished_.empty()) {
        unfinished_.erase(0, write_piece(unfinished_, stalled_ ? 0 : console_wait_ms));
        if (!unfinished_.empty()) {
            return;  // what was begun goes on first: this piece is dropped whole
        }
    }
    if (piece.empty()) {
        return;
    }
    const std::size_t written = write_piece(piece, stalled_ ? 0 : console_wait_ms);
    if (written > 0 && written < piece.size()) {
        unfinished_ = piece.substr(written);
    }
}

std::size_t AnsiConsole::write_piece(std::string_view piece, int wait_ms) {
    if (!nonblocking_) {
        pollfd p{out_.get(), POLLOUT, 0};
        if (system_calls().poll(&p, 1, wait_ms) <= 0 || (p.revents & POLLOUT) == 0) {
            stalled_ = true;
            return 0;
        }
    }
    std::size_t written = 0;
    stalled_ = write_fully(out_.get(), piece, wait_ms, &written) == IoResult::would_block;
    return written;
}

void AnsiConsole::clear_screen() {
    add_control("\x1b[2J\x1b[H");
    column_ = 1;
    flush_when_large();
}

void AnsiConsole::move_cursor(int row, int column) {
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[%d;%dH", row, column);
    add_control(text);
    column_ = column;
    flush_when_large();
}

void AnsiConsole::set_colours(int foreground, int background) {
    foreground &= 15;
    background &= 15;
    if (foreground == foreground_ && background == background_) {
        return;
    }
    int fg = ansi_of_dos[foreground & 7] + (foreground >= 8 ? 90 : 30);
    int bg = ansi_of_dos[background & 7] + (background >= 8 ? 100 : 40);
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[0;%d;%dm", fg, bg);
    add_control(text);
    foreground_ = foreground;
    background_ = background;
    flush_when_large();
}

void AnsiConsole::print(std::string_view text) {
    const GlyphTable& table = glyph_table();
    const auto width = static_cast<int>(text.size());
    const bool moves_left = text.find('\x1d') != std::string_view::npos;
    if (!moves_left && column_ > 1 && width <= screen_columns &&
        width > screen_columns + 1 - column_) {
        pending_ += line_end();
        column_ = 1;
    }
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == 29) {
            if (column_ > 1) {
                add_control("\x1b[D");
                --column_;
            }
            continue;
        }
        if (column_ > screen_columns) {
            pending_ += line_end();
            column_ = 1;
        }
        pending_ += table.glyph(byte);
        ++column_;
    }
    flush_when_large();
}

void AnsiConsole::end_line() {
    end_line_unflushed();
    flush();
}

void AnsiConsole::end_line_unflushed() {
    pending_ += line_end();
    column_ = 1;
    flush_when_large();
}

void AnsiConsole::confine_scrolling(int top_row, int bottom_row) {
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[%d;%dr", top_row, bottom_row);
    add_control(text);
    add_control("\x1b[H");  // setting a region homes the cursor on some terminals, not on others
    column_ = 1;
    scrolling_confined_ = true;
    rows_kept_below_ = rows_kept_below_ || bottom_row < screen_rows;
    flush_when_large();
}

void AnsiConsole::release_scrolling() {
    add_control(
        "\x1b"
        "7\x1b[r\x1b"
        "8");  // releasing homes the cursor: keep it where it is
    scrolling_confined_ = false;
    flush_when_large();
}

namespace {

std::unique_ptr<Console> console_on(Descriptor fd, AnsiConsole::Controls off_terminal) {
    const bool terminal = ::isatty(fd.get()) == 1;
    return std::make_unique<AnsiConsole>(std::move(fd),
                                         terminal ? AnsiConsole::Controls::written : off_terminal);
}

}  // namespace

std::unique_ptr<Console> open_local_console(const Environment& environment,
                                            AnsiConsole::Controls off_terminal) {
    if (auto named = environment.get("BRELON_CONSOLE"); named && !named->empty()) {
        if (*named == "none") {
            return std::make_unique<NullConsole>();
        }
        // A link planted at the path must not send the screen into a file of someone else's
        // (the door may run as root); terminals under /dev are often links, and open as they are.
        const bool under_dev =
            named->starts_with("/dev/") && named->find("/..") == std::string::npos;
        const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                          (under_dev ? 0 : O_NOFOLLOW);
        Descriptor fd(::open(named->c_str(), flags, 0600));
        if (fd.valid()) {
            return console_on(std::move(fd), off_terminal);
        }
        if (errno == ELOOP && !under_dev) {
            return std::make_unique<NullConsole>();  // a link there: no console at all
        }
    }
    if (stdio_serves_a_port(environment)) {
        return std::make_unique<NullConsole>();  // standard output is the caller's line
    }
    Descriptor reopened = reopen_nonblocking(STDOUT_FILENO);
    if (reopened.valid()) {
        return console_on(std::move(reopened), off_terminal);
    }
    // Close-on-exec, as every descriptor of the program's own: a handle a drop file names is
    // then taken only when the BBS handed it over.
    return console_on(Descriptor(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)), off_terminal);
}

}  // namespace brelon::platform
