// The output primitives: every text the door shows goes to the caller (while the caller's line
// is attached) and to the local console, in the colours of the colour table, with line counting
// and the paging prompt; and the single-key input of the prompt and the pauses.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "door/caller_charset.h"
#include "door/caller_keys.h"
#include "door/drop_file.h"
#include "platform/platform.h"
#include "report/report_output.h"
#include "station/serial_line.h"

namespace brelon::door {

using report::Colour;

struct ColourEntry {
    Colour colour;
    int local_colour;                  // DOS foreground on black
    std::string_view caller_sequence;  // sent to the caller when colour is on
};

inline constexpr std::array<ColourEntry, 5> colour_table = {{
    {Colour::green, 10, "\x1b[1;32;40m"},
    {Colour::light_cyan, 11, "\x1b[1;36;40m"},
    {Colour::yellow, 14, "\x1b[1;33;40m"},
    {Colour::bright_white, 15, "\x1b[1;37;40m"},
    {Colour::normal, 7, ""},
}};

// The row of `colour`; normal's for a colour the table lacks.
const ColourEntry& colour_entry(Colour colour);

struct OutputState {
    bool colour_on = false;
    std::string current_colour;  // sent before the next text; empty at start
    int16_t line_counter = 0;
    int32_t page_length = 0;  // 0 switches counting off
    bool nonstop = false;
    bool stop_request = false;
};

inline constexpr std::string_view paging_prompt_text = " [C]ontinue, [S]top, [N]onstop: ";

// How long before the idle timeout the caller is warned.
inline constexpr int idle_warning_seconds = 30;
inline constexpr std::string_view idle_warning_text =
    " Press a key within 30 seconds, or you will be returned to the BBS.";

// Where the caller's line stands; the session tells the terminal at each change.
enum class CallerLine {
    none,       // a local session, or the line is closed: the caller is neither written nor read
    attached,   // the caller's line is the one open on the kit: the caller is written and read
    set_aside,  // a caller is there, but the station has the kit: nothing goes to the caller
};

class Terminal final : public report::ReportOutput {
  public:
    // `line` is the serial kit; the caller is on it while the caller's line is attached.
    Terminal(platform::Platform& platform, station::SerialLine& line);

    void attach_caller() { caller_line_ = CallerLine::attached; }
    // A caller whose line is attached is set aside; with no caller it stays none.
    void set_caller_aside();
    void detach_caller() { caller_line_ = CallerLine::none; }
    CallerLine caller_line() const { return caller_line_; }

    void set_colour(Colour colour) override;
    void write_text(std::string_view text) override;
    // Text that holds the caller's name as the drop file has it: the caller gets its control
    // bytes as '?', so that they cannot act on the caller's terminal; the console shows them.
    void write_text_naming_caller(std::string_view text);
    void end_line() override;
    void new_page() override;
    void paging_prompt() override;
    bool stop_requested() const override { return state_.stop_request; }
    void clear_stop_request() override { state_.stop_request = false; }

    // Erases the last `count` characters on both screens.
    void erase_back(int count);
    // Waits for one key: the caller's in a remote session (local keys are dropped), the local
    // keyboard's in a local one; a caller's key is what one key press sent (Enter, an arrow, a
    // UTF-8 character: see CallerKeyDecoder). With neither a caller nor a local keyboard it
    // answers a carriage return at once. The wait sleeps until a key, an end request, the
    // caller's line going or the next deadline; while counting, it checks the time limit
    // (TimeUp) and the idle time: idle_warning_seconds before it the caller is warned on a line
    // of its own and `shown` (the prompt or pause text, in the current colour) is shown again;
    // at it, IdleTimeout. Raises EndRequested.
    std::string get_key(std::string_view shown = {});

    OutputState& state() { return state_; }
    // Once an ending has begun, line ends are no longer counted and the clock is not checked.
    void stop_counting() { counting_ = false; }
    // Checked after every counted line end and at every wait for a key: once it has expired,
    // TimeUp. Until it is set there is none.
    void set_time_limit(const TimeLimit& limit) { time_limit_ = limit; }
    // Seconds without a key before IdleTimeout; 0 or less: none.
    void set_idle_seconds(int seconds) { idle_ms_ = seconds > 0 ? int64_t{seconds} * 1000 : 0; }
    void set_charset(CallerCharset charset) { charset_ = charset; }

  private:
    // Takes the caller's waiting bytes into the key decoder; raises the carrier-loss event.
    void take_caller_bytes();
    // The idle warning, then `shown` again; counted towards no paging prompt.
    void warn_idle(std::string_view shown);
    void write_text_showing(std::string_view to_caller, std::string_view on_console);
    void send_to_caller(std::string_view text);
    bool caller_attached() const { return caller_line_ == CallerLine::attached; }
    void check_time_limit() const;
    // When the time limit expires on the wall clock (or, for one years away, a moment within a
    // year at which to count again); nothing without one (or on a date gone by).
    std::optional<std::chrono::system_clock::time_point> time_limit_moment() const;
    // TimeUp and IdleTimeout when due, the idle warning when due; the monotonic moment of the
    // next of them that the clock brings (the time limit's is on the wall clock).
    std::optional<int64_t> check_idle_and_time(int64_t began, bool& warned, std::string_view shown);
    // One sleep until a key, the end request, the caller's hang-up or carrier change,
    // `until_ms` (monotonic) or the time limit; on a line whose carrier only looking finds, a
    // look at the line's pace.
    void sleep_for_key(std::optional<int64_t> until_ms);

    platform::Platform& platform_;
    station::SerialLine& line_;
    CallerLine caller_line_ = CallerLine::none;
    OutputState state_;
    bool counting_ = true;
    TimeLimit time_limit_;
    CallerKeyDecoder keys_;
    CallerCharset charset_ = CallerCharset::cp437;
    int64_t idle_ms_ = 0;
};

}  // namespace brelon::door
