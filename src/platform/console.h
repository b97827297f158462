// The local console: the DOS 80 x 25 text screen, shown on a terminal with ANSI/VT100 controls
// and code page 437 text as UTF-8. Rows and columns count from 1; colours are DOS 0-15.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace brelon::platform {

// A number printed on its own on the console: a blank (or a minus sign) before its digits and
// one blank after them.
std::string console_number_text(long number);

// The size of the DOS text screen the console stands for.
inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;

class Environment;

class Console {
  public:
    virtual ~Console() = default;
    // Clears the screen in the current colours; the cursor goes to row 1, column 1.
    virtual void clear_screen() = 0;
    virtual void move_cursor(int row, int column) = 0;
    virtual void set_colours(int foreground, int background) = 0;
    // Prints code page 437 text at the cursor. Character 29 moves the cursor one column left;
    // every other byte, controls included, shows as its glyph. A text that does not fit in what
    // is left of the row starts on the next one, as DOS programs printed; a longer text wraps
    // after column 80.
    virtual void print(std::string_view text) = 0;
    // Moves to column 1 of the next row, scrolling the scrolling region at its last row.
    virtual void end_line() = 0;
    // Ends the line as end_line does, but leaves it for the next flush (which every wait makes
    // first), for a line end that must not hold up more urgent work.
    virtual void end_line_unflushed() { end_line(); }
    virtual void confine_scrolling(int top_row, int bottom_row) = 0;
    // Gives the whole screen back to normal scrolling; the cursor stays where it is.
    virtual void release_scrolling() = 0;
    // Writes what the console has gathered. A console may gather its output and write it a line
    // at a time; every wait calls this first, so what the program shows (a prompt, say) is on
    // the screen while it waits.
    virtual void flush() = 0;
};

// A console that shows nothing (BRELON_CONSOLE=none, or the caller is on standard output).
class NullConsole final : public Console {
  public:
    void clear_screen() override {}
    void move_cursor(int, int) override {}
    void set_colours(int, int) override {}
    void print(std::string_view) override {}
    void end_line() override {}
    void confine_scrolling(int, int) override {}
    void release_scrolling() override {}
    void flush() override {}
};

// The console on a terminal (or a file) descriptor. Output is gathered and written in one
// write at each line end (but one ended unflushed), at flush(), and whenever what is gathered
// grows past a few kilobytes, never behind every character or cursor move. Output that cannot be
// written within a short while is dropped, so a stalled reader never holds the session: what one
// write holds (whole texts and controls) goes out whole or not at all, never in part, so no control
// is cut and no later text is read as part of one. On destruction what is gathered is written and
// the terminal handed back as a shell expects it: the scrolling region released, the cursor on a
// fresh row below any rows kept under a scrolling region (the status rows), and the
// terminal's own colours; the screen is not cleared.
// Without controls it writes the same text plain, its lines ended by LF (character 29 and
// cursor moves left out): for a pipe or a file read as text.
class AnsiConsole final : public Console {
  public:
    enum class Controls { written, left_out };
    explicit AnsiConsole(Descriptor out, Controls controls = Controls::written);
    ~AnsiConsole() override;
    AnsiConsole(const AnsiConsole&) = delete;
    AnsiConsole& operator=(const AnsiConsole&) = delete;

    void clear_screen() override;
    void move_cursor(int row, int column) override;
    void set_colours(int foreground, int background) override;
    void print(std::string_view text) override;
    void end_line() override;
    void end_line_unflushed() override;
    void confine_scrolling(int top_row, int bottom_row) override;
    void release_scrolling() override;
    // Writes what is gathered, after the rest of a piece begun earlier.
    void flush() override;

  private:
    // Writes what is gathered once there is much of it.
    void flush_when_large();
    // Writes `piece`, waiting up to `wait_ms` for room; returns how much of it went out.
    std::size_t write_piece(std::string_view piece, int wait_ms);

    // The line end, and the controls left out, of a plain console.
    std::string_view line_end() const;
    void add_control(std::string_view control);

    Descriptor out_;
    bool controls_ = true;
    bool nonblocking_ = false;
    std::string pending_;     // gathered, not written yet
    std::string unfinished_;  // the rest of a piece the descriptor took only part of
    int column_ = 1;
    int foreground_ = -1;
    int background_ = -1;
    bool scrolling_confined_ = false;
    bool rows_kept_below_ = false;  // a scrolling region once left rows under it
    bool stalled_ = false;          // the last output could not be written and was dropped
};

// The console the program should use: BRELON_CONSOLE names a terminal or file, or "none";
// unset, it is standard output, except when any BRELON_COMn is "stdio" (the caller is there).
// A file named there is created with mode 0600 and a symbolic link there is not followed
// (the console is then off), except for a path under /dev. With `off_terminal` left_out, a
// console whose descriptor is not a terminal writes its text without controls.
std::unique_ptr<Console> open_local_console(
    const Environment& environment,
    AnsiConsole::Controls off_terminal = AnsiConsole::Controls::written);

// The UTF-8 glyph of a code page 437 byte: pictures for 1-31 and 127, a blank for 0.
std::string_view cp437_glyph(unsigned char byte);

}  // namespace brelon::platform
