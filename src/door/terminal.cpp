#include "door/terminal.h"

namespace brelon::door {

namespace {

const ColourEntry& entry_of(Colour colour) {
    for (const ColourEntry& entry : colour_table) {
        if (entry.colour == colour) {
            return entry;
        }
    }
    return colour_table.back();
}

constexpr int text_window_rows = 23;
constexpr int blank_row_width = 79;

}  // namespace

Terminal::Terminal(platform::Platform& platform, const station::PortSettings& door_port)
    : platform_(platform), door_port_(door_port) {}

void Terminal::set_colour(Colour colour) {
    const ColourEntry& entry = state_.colour_on ? entry_of(colour) : entry_of(Colour::normal);
    platform_.console.set_colours(entry.local_colour, 0);
    state_.current_colour = std::string(entry.caller_sequence);
}

void Terminal::write_text(std::string_view text) {
    platform_.console.print(text);
}

void Terminal::end_line() {
    platform_.console.end_line();
    if (!counting_ || state_.page_length == 0) {
        return;
    }
    ++state_.line_counter;
    if (state_.nonstop) {
        state_.line_counter = 0;
    }
    if (state_.line_counter > state_.page_length) {
        paging_prompt();
    }
    if (clock_check_) {
        clock_check_();
    }
}

void Terminal::new_page() {
    platform::Console& console = platform_.console;
    const std::string blanks(blank_row_width, ' ');
    for (int row = 1; row <= text_window_rows; ++row) {
        console.move_cursor(row, 1);
        console.print(blanks);
    }
    state_.line_counter = 0;
}

void Terminal::paging_prompt() {
    state_.line_counter = 0;
}

}  // namespace brelon::door
