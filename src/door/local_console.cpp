#include "door/local_console.h"

#include "door/door_port.h"
#include "door/session.h"

namespace brelon::door {

namespace {

constexpr int status_row = 24;
constexpr int status_width = 78;
constexpr std::size_t title_width = 30;

// A status text is cut at column 80: one running on would scroll the status area away.
void print_at(platform::Console& console, int row, int column, std::string_view text) {
    console.move_cursor(row, column);
    console.print(text.substr(0, static_cast<std::size_t>(platform::screen_columns - column + 1)));
}

}  // namespace

void draw_status_area(Session& s) {
    platform::Console& console = s.platform.console;
    const std::string entered_at = platform::time_text(s.platform.clock.now());
    console.clear_screen();
    console.set_colours(0, 7);
    const std::string blanks(status_width, ' ');
    print_at(console, status_row, 1, blanks);
    print_at(console, status_row + 1, 1, blanks);
    print_at(console, status_row, 5, title.substr(0, title_width));
    if (s.door_port.port > 0) {
        print_at(console, status_row, 40,
                 s.caller.port_name + " at " + s.caller.speed_text + " entered at " + entered_at);
    } else {
        print_at(console, status_row, 40, "LOCAL MODE entered at " + entered_at);
    }
    print_at(console, status_row + 1, 5,
             s.caller.full_name + " authorized until " + s.caller.authorized_until);
    print_at(console, status_row + 1, 55, "Security: " + platform::console_number_text(s.caller.security));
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

void wait_seconds(Session& session, int16_t count) {
    platform::Platform& p = session.platform;
    p.console.flush();
    const int wake[] = {p.end_request.descriptor()};
    platform::CountedPause pause(p.clock, count, 1000);
    while (!pause.over()) {
        if (p.end_request.requested()) {
            if (session.ending_begun) {
                return;
            }
            throw platform::EndRequested();
        }
        pause.sleep(wake);
    }
}

void check_time_limit(Session& session) {
    if (session.time_limit.expired(session.platform.clock.now())) {
        throw TimeUp();
    }
}

void time_up_ending(Session& session) {
    Terminal& t = session.terminal;
    t.set_colour(Colour::yellow);
    t.end_line();
    t.write_line(" Sorry, " + session.first_name + " - your time has expired for this call.");
}

void idle_ending(Session& session) {
    Terminal& t = session.terminal;
    t.set_colour(Colour::yellow);
    t.end_line();
    t.write_line(" Sorry, " + session.first_name + " - no key was pressed for too long.");
}

void carrier_lost_ending(Session& session) {
    close_door_port(session);
    platform::Console& console = session.platform.console;
    console.end_line();
    console.print(" Carrier lost ... returning to main menu.");
    console.end_line();
    console.end_line();
}

}  // namespace brelon::door
