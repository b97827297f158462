/*
 * Writes the door's text to the caller's line and the local console side by side, and waits for
 * single keys. The line is used only while the caller is attached. Colours are remembered and sent
 * in front of each text, and line ends drive paging and the time limit. The paging prompt reads
 * its key through get_key, which repeats one cycle: take a key, check the end request and the
 * deadlines, sleep until the nearest of them.
 */
#include "door/terminal.h"

#include <algorithm>
#include <climits>

#include "door/endings.h"
#include "door/local_console.h"
#include "platform/text.h"

namespace brelon::door {

const ColourEntry& colour_entry(Colour colour) {
    for (const ColourEntry& entry : colour_table) {
        if (entry.colour == colour) {
            return entry;
        }
    }
    // The fallback is the table's last row, so normal has to stay last.
    return colour_table.back();
}

namespace {

constexpr std::string_view local_erase_unit = "\x1d \x1d";
// A backspace only moves the cursor: the space wipes the character and the second backspace
// returns to its place.
constexpr std::string_view caller_erase_unit = "\b \b";

}  // namespace

Terminal::Terminal(platform::Platform& platform, station::SerialLine& line)
    : platform_(platform), line_(line) {}

void Terminal::set_caller_aside() {
    if (caller_line_ == CallerLine::attached) {
        caller_line_ = CallerLine::set_aside;
    }
}

void Terminal::check_time_limit() const {
    if (time_limit_.expired(platform_.clock.now())) {
        throw TimeUp();
    }
}

void Terminal::set_colour(Colour colour) {
    // With colour off every request becomes normal, whose sequence is empty, so the caller is sent
    // no colour codes.
    const ColourEntry& entry =
        state_.colour_on ? colour_entry(colour) : colour_entry(Colour::normal);
    platform_.console.set_colours(entry.local_colour, 0);
    state_.current_colour = std::string(entry.caller_sequence);
}

void Terminal::send_to_caller(std::string_view text) {
    if (caller_attached() && !text.empty()) {
        line_.serial_send_text(caller_text(text, charset_));
    }
}

void Terminal::write_text(std::string_view text) {
    write_text_showing(text, text);
}

void Terminal::write_text_naming_caller(std::string_view text) {
    write_text_showing(platform::controls_as_question_marks(text), text);
}

void Terminal::write_text_showing(std::string_view to_caller, std::string_view on_console) {
    if (caller_attached() && !state_.current_colour.empty()) {
        line_.serial_send_text(state_.current_colour);
    }
    send_to_caller(to_caller);
    platform_.console.print(on_console);
}

void Terminal::end_line() {
    if (caller_attached()) {
        line_.serial_send_text("\r\n");
    }
    platform_.console.end_line();
    if (!counting_) {
        return;
    }
    if (state_.page_length != 0) {
        // The counter has to exceed the page length: with a length of 23 the prompt comes after
        // the 24th line end. Nonstop puts the counter back to 0 each time, so a positive length is
        // not exceeded.
        ++state_.line_counter;
        if (state_.nonstop) {
            state_.line_counter = 0;
        }
        if (state_.line_counter > state_.page_length) {
            paging_prompt();
        }
    }
    check_time_limit();
}

void Terminal::new_page() {
    if (caller_attached()) {
        line_.serial_send_text(new_page_text(charset_));
    }
    clear_text_window(platform_.console);
    state_.line_counter = 0;
}

void Terminal::erase_back(int count) {
    for (int n = 0; n < count; ++n) {
        if (caller_attached()) {
            for (char byte : caller_erase_unit) {
                if (line_.serial_send_byte(static_cast<uint8_t>(byte)) == 0) {
                    return;
                }
            }
        }
        platform_.console.print(local_erase_unit);
    }
}

void Terminal::paging_prompt() {
    set_colour(Colour::yellow);
    write_text(paging_prompt_text);
    std::string key = get_key(paging_prompt_text);
    // Only a one-byte key is raised to upper case, so n and N answer alike while longer sequences
    // stay as they came.
    if (key.size() == 1) {
        key[0] = platform::ascii_upper(key[0]);
    }
    // A key that is no printable character is not echoed: a sequence would move the cursor.
    const bool echoed = key != "\r" && echoable_key(key);
    if (echoed) {
        send_to_caller(key);
        platform_.console.print(key);
    }
    state_.nonstop = key == "N";
    if (key == "S") {
        state_.stop_request = true;
    }
    state_.line_counter = 0;
    const int prompt_length = static_cast<int>(paging_prompt_text.size());
    // The prompt is 32 characters long, so 33 go when a key was echoed and 32 when none was.
    erase_back(echoed ? prompt_length + 1 : prompt_length);
}

void Terminal::take_caller_bytes() {
    const int64_t now = platform_.clock.monotonic_ms();
    for (std::size_t n = 0; n < key_sequence_bound && line_.serial_data_waiting() != 0; ++n) {
        keys_.feed(static_cast<char>(line_.serial_read_byte()), now);
    }
}

void Terminal::warn_idle(std::string_view shown) {
    // The line ends are sent directly: end_line() would count them and could open a paging prompt
    // inside the key wait of another.
    if (caller_attached()) {
        line_.serial_send_text("\r\n");
    }
    platform_.console.end_line();
    write_text(idle_warning_text);
    if (caller_attached()) {
        line_.serial_send_text("\r\n");
    }
    platform_.console.end_line();
    write_text(shown);
}

std::optional<std::chrono::system_clock::time_point> Terminal::time_limit_moment() const {
    using namespace std::chrono;
    platform::Clock& clock = platform_.clock;
    const std::optional<long long> local = time_limit_.ends_at_local_second(clock.now());
    if (!local) {
        return std::nullopt;
    }
    const sys_seconds ends{seconds(*local)};  // local time counted as if it were UTC
    const auto local_at = [&clock](sys_seconds t) { return t + clock.local_offset_at(t); };
    const sys_seconds now = floor<seconds>(clock.wall_now());
    // A limit years away (DOOR.SYS allows 2^31 minutes) is beyond the clock's reach: the sleep
    // ends within a year, and the limit is counted again.
    constexpr days farthest{366};
    if (ends - local_at(now) > farthest) {
        return now + farthest;
    }
    if (ends <= local_at(now)) {
        return std::nullopt;  // a date gone by, on which the limit never expires
    }
    // Local time less the offset in force now, or then, which a daylight-saving change between
    // makes another.
    const sys_seconds by_now = ends - clock.local_offset_at(now);
    // Say the offset falls from +2 h to +1 h at 01:00 UTC and the limit is 03:30 local. Today's
    // offset gives 01:30 UTC, an hour early; the offset in force then gives 02:30 UTC, and the
    // later one is taken.
    const sys_seconds late = std::max(by_now, ends - clock.local_offset_at(by_now));
    if (late <= now || local_at(late) < ends) {
        return std::nullopt;  // a date gone by, on which the limit never expires
    }
    // The first second at which local time reaches the end: where a change skips the hour it
    // falls in, the change itself.
    sys_seconds early = now;
    sys_seconds first = late;
    // Without a change in between, one second earlier is still short of the end and the loop does
    // not run. If the offset rises from +1 h to +2 h at 01:00 UTC and the limit is 02:30 local,
    // `late` is 01:30 UTC and the halving moves back to 01:00.
    while (first - early > 1s && local_at(first - 1s) >= ends) {
        const sys_seconds middle = early + (first - early) / 2;
        (local_at(middle) >= ends ? first : early) = middle;
    }
    return first;
}

std::optional<int64_t> Terminal::check_idle_and_time(int64_t began, bool& warned,
                                                     std::string_view shown) {
    if (!counting_) {
        return std::nullopt;
    }
    check_time_limit();
    if (idle_ms_ <= 0) {
        return std::nullopt;
    }
    const int64_t now = platform_.clock.monotonic_ms();
    // Both moments count from the start of the wait, and the warning does not extend it: with 120
    // idle seconds it comes at 90 and the timeout at 120. With 30 or fewer the warning is due at
    // the first check.
    const int64_t warn_at = began + idle_ms_ - int64_t{idle_warning_seconds} * 1000;
    if (now >= began + idle_ms_) {
        throw IdleTimeout();
    }
    if (!warned && now >= warn_at) {
        warned = true;
        warn_idle(shown);
    }
    return warned ? began + idle_ms_ : warn_at;
}

void Terminal::sleep_for_key(std::optional<int64_t> until_ms) {
    platform::Platform& p = platform_;
    int carrier_fd = -1;
    if (caller_attached()) {
        carrier_fd = line_.carrier_change_descriptor();
        if (const int look_ms = line_.line_look_ms(); look_ms > 0) {
            const int64_t look_at = p.clock.monotonic_ms() + look_ms;
            until_ms = std::min(until_ms.value_or(look_at), look_at);
        }
    }
    const int wake[] = {p.keyboard.descriptor(),
                        caller_attached() ? line_.receive_descriptor() : -1,
                        p.end_request.descriptor(), carrier_fd};
    int wait_ms = -1;  // until something happens
    if (until_ms) {
        // At least 1 ms, since a deadline just passed would give a negative number, and -1 means
        // no bound at all.
        wait_ms =
            static_cast<int>(std::clamp<int64_t>(*until_ms - p.clock.monotonic_ms(), 1, INT_MAX));
    }
    p.console.flush();  // and so is the idle warning
    const std::optional<std::chrono::system_clock::time_point> limit =
        counting_ ? time_limit_moment() : std::nullopt;
    if (limit) {
        p.clock.wait_for_input_or_wall(wake, wait_ms, *limit);
    } else {
        p.clock.wait_for_input(wake, wait_ms);
    }
}

std::string Terminal::get_key(std::string_view shown) {
    platform::Platform& p = platform_;
    p.console.flush();  // the prompt is on the screen while the door waits
    const int64_t began = p.clock.monotonic_ms();
    bool warned = false;
    for (;;) {
        // Taken on each pass in a remote session too, where it is dropped, so that local keys do
        // not pile up unread.
        std::string local_key = p.keyboard.take_key();
        if (!caller_attached()) {
            if (!local_key.empty()) {
                return local_key;
            }
            if (!p.keyboard.present()) {
                return "\r";  // nobody could ever answer
            }
        } else {
            take_caller_bytes();
            if (std::optional<std::string> key = keys_.take_key(p.clock.monotonic_ms())) {
                return *key;
            }
        }
        // Keys are looked for first, so one that has already arrived is answered even when an end
        // request or a deadline is due.
        platform::check_end_request(p.end_request);
        std::optional<int64_t> until_ms = check_idle_and_time(began, warned, shown);
        // A key sequence begun but not finished has its own deadline; waking there lets take_key()
        // settle it on the next pass.
        if (std::optional<int64_t> sequence_end = keys_.open_sequence_deadline()) {
            until_ms = std::min(until_ms.value_or(*sequence_end), *sequence_end);
        }
        sleep_for_key(until_ms);
    }
}

}  // namespace brelon::door
