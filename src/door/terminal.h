// The output primitives: every text the door shows goes to the caller (when a door port is
// open) and to the local console, in the colours of the colour table, with line counting
// and the paging prompt; and the single-key input of the prompt and the pauses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "report/report_output.h"
#include "station/port_settings.h"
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

struct OutputState {
    bool colour_on = false;
    std::string current_colour;  // sent before the next text; empty at start
    int16_t line_counter = 0;
    int32_t page_length = 0;  // 0 switches counting off
    bool nonstop = false;
    bool stop_request = false;
};

inline constexpr std::string_view paging_prompt_text = " [C]ontinue, [S]top, [N]onstop: ";

class Terminal final : public report::ReportOutput {
  public:
    // `door_port` is the session's: its port number decides whether the caller is written and
    // read. `line` is the serial kit; `station_character` is where each key is left, the holder
    // the station exchange reads too.
    Terminal(platform::Platform& platform, const station::PortSettings& door_port,
             station::SerialLine& line, std::string& station_character);

    void set_colour(Colour colour) override;
    void write_text(std::string_view text) override;
    void end_line() override;
    void new_page() override;
    void paging_prompt() override;
    bool stop_requested() const override { return state_.stop_request; }
    void clear_stop_request() override { state_.stop_request = false; }

    // Erases the last `count` characters on both screens.
    void erase_back(int count);
    // Waits for one key: the caller's in a remote session (local keys are dropped), the local
    // keyboard's in a local one. With neither a caller nor a local keyboard it answers a
    // carriage return at once.
    std::string get_key();

    OutputState& state() { return state_; }
    // Once an ending has begun, line ends are no longer counted and the clock is not checked.
    void stop_counting() { counting_ = false; }
    // Runs after every counted line end (the caller's time limit).
    void set_clock_check(std::function<void()> check) { clock_check_ = std::move(check); }

  private:
    platform::Platform& platform_;
    const station::PortSettings& door_port_;
    station::SerialLine& line_;
    std::string& station_character_;
    OutputState state_;
    bool counting_ = true;
    std::function<void()> clock_check_;
};

}  // namespace brelon::door
