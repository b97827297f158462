// The command exchange with the weather station: a command goes out ended by CR LF, the one
// line that answers it is gathered and shown on the local console as it arrives, and input
// left over after it is thrown away. Used by the door's query sequence and the reset utility.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "station/port_settings.h"
#include "station/serial_line.h"

namespace brelon::station {

// The texts the exchange works on, owned by the program and shared with whoever else takes
// keys (the door's get_key leaves each key in station_character).
struct ExchangeState {
    std::string outgoing_text;  // the command to send
    std::string reply_text;     // the answer gathered; never holds a CR or LF
    // The last byte taken from the station, or the last key: one character, or a zero byte and
    // a scan code for a special key; empty when none.
    std::string station_character;
    int32_t poll_count = 0;  // polls of the current poll cycle
};

// A reply that reaches this length ends as at a CR, and so does a read that has skipped this
// many LFs, so a station that never stops sending cannot hold the program.
inline constexpr std::size_t reply_bound = 1024;
// drain_station_input discards at most this many bytes a call.
inline constexpr std::size_t drain_bound = 4096;
// Silence in the middle of a line is waited for this many poll cycles, then the read ends
// with what it gathered.
inline constexpr int silent_cycles_bound = 20;

// Whether send_command first shows the command on its own console line (the reset utility).
enum class CommandEcho { hidden, shown };

class StationExchange {
  public:
    // `station_port`'s number decides whether anything is sent and read; `line` is the kit
    // with the station port open.
    StationExchange(SerialLine& line, const PortSettings& station_port, platform::Console& console,
                    platform::Keyboard& keyboard, platform::EndRequest& end_request,
                    ExchangeState& state, CommandEcho echo = CommandEcho::hidden);

    // Sends the outgoing text (when the station port number is not 0 and the text is not
    // empty) and CR LF.
    void send_command();
    // Gathers one answer line into the reply text, showing it on the console. Ends at a CR
    // (line end shown, input drained), at reply_bound characters or reply_bound skipped LFs
    // (likewise), when a key is pressed at the local console (the key is kept in
    // station_character, no drain), when the first poll cycle brings nothing (empty reply),
    // and after silent_cycles_bound silent cycles in the middle of a line (what came is kept,
    // no drain). Raises EndRequested.
    void read_reply();
    // Throws away what is waiting on the station port, at most drain_bound bytes.
    void drain_station_input();
    // One poll cycle of at most 1000 polls: true when a byte was taken into station_character.
    // Raises EndRequested when a cycle ends without a byte and the end was requested.
    bool wait_station_char();

  private:
    bool poll_cycle(bool count_first);
    void end_reply();

    SerialLine& line_;
    const PortSettings& station_port_;
    platform::Console& console_;
    platform::Keyboard& keyboard_;
    platform::EndRequest& end_request_;
    ExchangeState& state_;
    CommandEcho echo_;
};

}  // namespace brelon::station
