#include "station/exchange.h"

#include "station/serial_kit.h"

namespace brelon::station {

StationExchange::StationExchange(SerialLine& line, const PortSettings& station_port,
                                 platform::Console& console, platform::Keyboard& keyboard,
                                 platform::EndRequest& end_request, ExchangeState& state,
                                 CommandEcho echo)
    : line_(line),
      station_port_(station_port),
      console_(console),
      keyboard_(keyboard),
      end_request_(end_request),
      state_(state),
      echo_(echo) {}

void StationExchange::send_command() {
    if (echo_ == CommandEcho::shown) {
        console_.print(state_.outgoing_text);
        console_.end_line();
    }
    if (station_port_.port != 0 && !state_.outgoing_text.empty()) {
        line_.serial_send_text(state_.outgoing_text);
    }
    line_.serial_send_text("\r\n");
}

bool StationExchange::wait_station_char() {
    return poll_cycle(true);
}

bool StationExchange::poll_cycle(bool count_first) {
    for (bool count = count_first;; count = true) {
        if (count && ++state_.poll_count > polls_per_cycle) {
            break;
        }
        if (station_port_.port == 0) {
            break;
        }
        if (line_.serial_data_waiting() != 0) {
            state_.station_character.assign(1, static_cast<char>(line_.serial_read_byte()));
            state_.poll_count = 0;
            return true;
        }
    }
    platform::check_end_request(end_request_);
    return false;
}

void StationExchange::read_reply() {
    state_.reply_text.clear();
    platform::check_end_request(end_request_);
    int silent_cycles = 0;
    std::size_t line_feeds = 0;
    for (;;) {
        state_.poll_count = 0;
        if (!wait_station_char()) {
            // Nothing at all yet: the station is silent, the reply is empty. Silent in the
            // middle of a line: wait on, looking at the keyboard, but not for ever.
            if (state_.reply_text.empty() || ++silent_cycles >= silent_cycles_bound) {
                return;
            }
        } else {
            silent_cycles = 0;
            const char byte = state_.station_character[0];
            if (byte == '\n') {
                // Skipped, but counted: a station sending nothing but LFs must not hold the read.
                if (++line_feeds >= reply_bound) {
                    end_reply();
                    return;
                }
                continue;
            }
            if (byte == '\r') {
                end_reply();
                return;
            }
            console_.print(state_.station_character);
            state_.reply_text += byte;
            if (state_.reply_text.size() >= reply_bound) {
                end_reply();
                return;
            }
        }
        state_.station_character = keyboard_.take_key();
        if (state_.station_character.empty()) {
            continue;
        }
        // A key at the local console abandons the read: the cycle runs out (a byte it takes
        // is not kept) and what came so far is the reply.
        poll_cycle(false);
        return;
    }
}

void StationExchange::end_reply() {
    console_.end_line();
    drain_station_input();
}

void StationExchange::drain_station_input() {
    for (std::size_t n = 0; n < drain_bound && line_.serial_data_waiting() != 0; ++n) {
        line_.serial_read_byte();
    }
}

}  // namespace brelon::station
