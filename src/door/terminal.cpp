#include "door/terminal.h"

#include "door/local_console.h"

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

constexpr int key_wait_ms = 20;
constexpr std::string_view local_erase_unit = "\x1d \x1d";
constexpr std::string_view caller_erase_unit = "\b \b";

}  // namespace

Terminal::Terminal(platform::Platform& platform, const station::PortSettings& door_port,
                   station::SerialLine& line, std::string& station_character)
    : platform_(platform),
      door_port_(door_port),
      line_(line),
      station_character_(station_character) {}

void Terminal::set_colour(Colour colour) {
    const ColourEntry& entry = state_.colour_on ? entry_of(colour) : entry_of(Colour::normal);
    platform_.console.set_colours(entry.local_colour, 0);
    state_.current_colour = std::string(entry.caller_sequence);
}

void Terminal::write_text(std::string_view text) {
    if (door_port_.port != 0) {
        if (!state_.current_colour.empty()) {
            line_.serial_send_text(state_.current_colour);
        }
        if (!text.empty()) {
            line_.serial_send_text(text);
        }
    }
    platform_.console.print(text);
}

void Terminal::end_line() {
    if (door_port_.port != 0) {
        line_.serial_send_text("\r\n");
    }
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
    if (door_port_.port != 0) {
        line_.serial_send_text("\f");
    }
    clear_text_window(platform_.console);
    state_.line_counter = 0;
}

void Terminal::erase_back(int count) {
    for (int n = 0; n < count; ++n) {
        if (door_port_.port != 0) {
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
    std::string key = get_key();
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    const bool carriage_return = key == "\r";
    if (!carriage_return) {
        if (door_port_.port != 0) {
            line_.serial_send_text(key);
        }
        platform_.console.print(key);
    }
    state_.nonstop = key == "N";
    if (key == "S") {
        state_.stop_request = true;
    }
    state_.line_counter = 0;
    const int prompt_length = static_cast<int>(paging_prompt_text.size());
    erase_back(carriage_return ? prompt_length : prompt_length + 1);
}

std::string Terminal::get_key() {
    platform::Platform& p = platform_;
    p.console.flush();  // the prompt is on the screen while the door waits
    for (;;) {
        std::string local_key = p.keyboard.take_key();
        if (door_port_.port == 0) {
            if (!local_key.empty()) {
                station_character_ = local_key;
                return local_key;
            }
            if (!p.keyboard.present()) {
                station_character_.assign(1, '\r');  // nobody could ever answer
                return station_character_;
            }
        } else if (line_.serial_data_waiting() != 0) {
            station_character_.assign(1, static_cast<char>(line_.serial_read_byte()));
            return station_character_;
        }
        platform::check_end_request(p.end_request);
        const int wake[] = {p.keyboard.descriptor(),
                            door_port_.port != 0 ? line_.receive_descriptor() : -1,
                            p.end_request.descriptor()};
        p.clock.wait_for_input(wake, key_wait_ms);
    }
}

}  // namespace brelon::door
