/*
 * Paints the local screen in two parts: status rows in reversed colours at the bottom, and above
 * them the text window, to which scrolling is then confined. Both functions take their bounds from
 * status_row, so the window ends on the row just above the status area.
 */
#include "door/local_console.h"

namespace brelon::door {

namespace {

constexpr int status_row = 24;
constexpr int status_width = 78;
constexpr std::size_t title_width = 30;

// A status text is cut at column 80: one running on would scroll the status area away.
void print_at(platform::Console& console, int row, int column, std::string_view text) {
    console.move_cursor(row, column);
    // Both ends count, hence the + 1: a text at column 55 of an 80-column screen keeps 80 - 55 + 1
    // = 26 characters and fills columns 55 to 80.
    console.print(text.substr(0, static_cast<std::size_t>(platform::screen_columns - column + 1)));
}

}  // namespace

void draw_status_area(platform::Platform& p, const CallerInfo& caller, bool remote) {
    platform::Console& console = p.console;
    const std::string entered_at = platform::time_text(p.clock.now());
    console.clear_screen();
    console.set_colours(0, 7);
    // The blanks lay the grey bar over columns 1 to 78 first; the texts printed afterwards
    // overwrite parts of it.
    const std::string blanks(status_width, ' ');
    print_at(console, status_row, 1, blanks);
    print_at(console, status_row + 1, 1, blanks);
    print_at(console, status_row, 5, title.substr(0, title_width));
    if (remote) {
        print_at(console, status_row, 40,
                 caller.port_name + " at " + caller.speed_text + " entered at " + entered_at);
    } else {
        print_at(console, status_row, 40, "LOCAL MODE entered at " + entered_at);
    }
    print_at(console, status_row + 1, 5,
             caller.full_name + " authorized until " + caller.authorized_until);
    print_at(console, status_row + 1, 55,
             "Security: " + platform::console_number_text(caller.security));
    console.set_colours(7, 0);
    console.confine_scrolling(1, status_row - 1);
}

void clear_text_window(platform::Console& console) {
    const std::string blanks(platform::screen_columns, ' ');
    for (int row = 1; row < status_row; ++row) {
        console.move_cursor(row, 1);
        console.print(blanks);
    }
    // 80 blanks leave the cursor past the last column; 79 left it on column 80.
    console.move_cursor(status_row - 1, platform::screen_columns);
}

}  // namespace brelon::door
