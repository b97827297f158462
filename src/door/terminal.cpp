#include "door/terminal.h"

#include <algorithm>

#include "door/endings.h"
#include "door/local_console.h"
#include "platform/text.h"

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

// A wait for a key looks again this often: at the clock (the time limit) and at a modem line's
// carrier, which only asking the line tells.
constexpr int key_look_ms = 500;
constexpr std::string_view local_erase_unit = "\x1d \x1d";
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
    const ColourEntry& entry = state_.colour_on ? entry_of(colour) : entry_of(Colour::normal);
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
    erase_back(echoed ? prompt_length + 1 : prompt_length);
}

void Terminal::take_caller_bytes() {
    const int64_t now = platform_.clock.monotonic_ms();
    for (std::size_t n = 0; n < key_sequence_bound && line_.serial_data_waiting() != 0; ++n) {
        keys_.feed(static_cast<char>(line_.serial_read_byte()), now);
    }
}

void Terminal::warn_idle(std::string_view shown) {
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

std::string Terminal::get_key(std::string_view shown) {
    platform::Platform& p = platform_;
    p.console.flush();  // the prompt is on the screen while the door waits
    const int64_t began = p.clock.monotonic_ms();
    bool warned = false;
    for (;;) {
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
        platform::check_end_request(p.end_request);
        const int64_t now = p.clock.monotonic_ms();
        int64_t next_look = now + key_look_ms;
        if (counting_) {
            check_time_limit();
            if (idle_ms_ > 0) {
                const int64_t warn_at = began + idle_ms_ - int64_t{idle_warning_seconds} * 1000;
                if (now >= began + idle_ms_) {
                    throw IdleTimeout();
                }
                if (!warned && now >= warn_at) {
                    warned = true;
                    warn_idle(shown);
                }
                next_look = std::min(next_look, warned ? began + idle_ms_ : warn_at);
            }
        }
        if (std::optional<int64_t> sequence_end = keys_.open_sequence_deadline()) {
            next_look = std::min(next_look, *sequence_end);
        }
        const int wake[] = {p.keyboard.descriptor(),
                            caller_attached() ? line_.receive_descriptor() : -1,
                            p.end_request.descriptor()};
        p.console.flush();  // and so is the idle warning
        p.clock.wait_for_input(wake, static_cast<int>(std::max<int64_t>(next_look - now, 1)));
    }
}

}  // namespace brelon::door
