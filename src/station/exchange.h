// The command exchange with the weather station: a command goes out ended by CR LF, the one
// line that answers it is gathered and shown on the local console as it arrives, and input
// left over after it is thrown away. Used by the door's query sequence and the reset utility.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "readings/reply_forms.h"
#include "station/port_settings.h"
#include "station/serial_line.h"

namespace brelon::station {

// The texts the exchange works on, owned by the program.
struct ExchangeState {
    std::string outgoing_text;  // the command to send
    std::string reply_text;     // the answer gathered; never holds a CR or LF
};

// A reply that reaches this length ends as at a CR, and so does a read that has skipped this
// many LFs, so a station that never stops sending cannot hold the program.
inline constexpr std::size_t reply_bound = 1024;
// drain_station_input discards at most this many bytes a call.
inline constexpr std::size_t drain_bound = 4096;
// The first this many bytes a line brought are kept for heard(): enough for a serial server's
// line.
inline constexpr std::size_t heard_bound = 256;
// A read ends within this many read cycles of its start, whatever arrives: silence in the
// middle of a line is waited for until then, and so is a station that trickles bytes without
// ever ending its line.
inline constexpr int read_cycles_bound = 20;

// Whether send_command first shows the command on its own console line (the reset utility).
enum class CommandEcho { hidden, shown };

// How a read ended: whether the station sent anything at all within the read's first cycle
// (a reply that is only a line end is an answer).
enum class ReplyOutcome { answered, unanswered };

struct ExchangeSetup {
    SerialLine& line;                  // the kit with the station port open
    const PortSettings& station_port;  // its number decides whether anything is sent and read
    platform::Console& console;
    platform::Keyboard& keyboard;
    platform::Clock& clock;
    platform::EndRequest& end_request;  // the one the line's waits watch
    int cycle_ms;  // the read cycle: this much silence before the first byte ends a read
    CommandEcho echo = CommandEcho::hidden;
};

class StationExchange {
  public:
    StationExchange(const ExchangeSetup& setup, ExchangeState& state);

    // Sends the outgoing text (when the station port number is not 0 and the text is not
    // empty) and CR LF.
    void send_command();
    // Gathers one answer line into the reply text, showing it on the console. Ends at a CR
    // (line end shown, what the line brought after it thrown away), at reply_bound characters or
    // reply_bound skipped LFs (likewise), when a key is pressed at the local console in the middle
    // of a line (the key is taken, no drain), when the first read cycle brings nothing (empty
    // reply, unanswered), at read_cycles_bound cycles from its start, at the deadline set by
    // limit_to_cycles and as soon as the line is found gone (what came is kept, no drain). Waits
    // sleep in the kernel until a byte, a key, an end request or the time is up; the console is
    // flushed before each, except while the line keeps arriving, and but for the last reply's
    // echo, which a read with a form writes once its first wait ends or has lasted 50 ms more
    // than the command just sent takes on the wire: after that command, not in its way. On a
    // line whose waits tell what woke them, each byte costs that wait and a read, and the
    // keyboard and the end request are asked only when the wait found them ready. With `form`, the
    // reply's expected form, the line is asked to wake the read only when the fewest bytes that can
    // end a reply of that form have come (see readings::reply_bytes_due), or one fewer where a byte
    // takes under 200 us on the wire: on a line that can, a reply then costs a wait and
    // a read for each part of its form (and the last byte), not for each byte. A wait for more
    // bytes that ends short of them goes on byte by byte; after a reply out of its form the
    // exchange reads byte by byte from then on. Raises EndRequested.
    ReplyOutcome read_reply(const readings::ReplyForm* form = nullptr);
    // Whether the reply text the last read gathered has the form that read was given (true
    // without one). The form is asked once a reply, by this or by the next read.
    bool reply_in_form();
    // Throws away what is already waiting on the station port, at most drain_bound bytes,
    // without waiting for more.
    void drain_station_input();
    // No read goes on past `cycles` read cycles from now.
    void limit_to_cycles(int cycles) {
        deadline_ms_ = setup_.clock.monotonic_ms() + int64_t{cycles} * setup_.cycle_ms;
    }
    bool past_deadline() const;
    bool line_gone() const { return setup_.line.serial_line_gone(); }
    bool line_networked() const { return setup_.line.serial_line_networked(); }
    // The first heard_bound bytes taken from the line, read or thrown away, since
    // forget_heard(): what a line that closed at once said before it did.
    const std::string& heard() const { return heard_; }
    void forget_heard() { heard_.clear(); }

  private:
    struct WaitedByte {
        std::optional<char> byte;
        LineWait wait;  // what the wait found ready
    };
    // Waits until `until_ms` (monotonic) for one byte and takes it; `key_fd` also wakes the
    // wait. None with the station port number 0. `now_ms` is the clock as the caller last read
    // it: a reply's read looks at the clock once a byte, for a look costs as much as the wait's
    // own work on a line where each byte wakes the door.
    WaitedByte wait_byte_until(int64_t until_ms, int key_fd, int64_t now_ms, bool several = false);
    // Raises EndRequested when the end was requested, asking only when `wait` says so.
    void check_end_after(const LineWait& wait, bool byte_taken);
    // Adds a byte to the reply; true when it ended the reply (line end shown, input drained).
    bool take_reply_byte(char byte, std::size_t& line_feeds);
    // Waits until a byte is waiting, writing the console's gathered output before a wait that
    // may be long; no byte at `until_ms` or when `key_fd` or the end request woke it.
    // `several`: the line was asked to wake it after more than one byte, which come soon; the
    // echo waits for them.
    LineWait wait_for_byte(int64_t until_ms, int key_fd, int64_t now_ms, bool several);
    // read_reply's loop; `form` as there.
    ReplyOutcome gather_reply(const readings::ReplyForm* form);
    // How long, from now, the `bytes` the line was asked for may take at the port's rate, with
    // room to spare; 0 when the port has no rate.
    int64_t bytes_wait_ms(std::size_t bytes) const;
    // A byte's time on the wire at the port's settings; 0 when the port has no rate.
    int64_t byte_wire_ns() const;
    // Whether a wait of `wait_ms` begun at `since_ms` that brought no byte was woken by a key
    // or the end request; where the wait cannot tell, whether it ended early at all.
    bool cut_short(const LineWait& wait, int64_t since_ms, int64_t wait_ms) const;
    void flush_console();
    void end_reply();
    // Reads the next byte, keeping it for heard() while there is room.
    char take_byte();

    ExchangeSetup setup_;
    ExchangeState& state_;
    std::string heard_;
    int64_t deadline_ms_ = 0;          // 0: no deadline of its own
    bool echo_unwritten_ = false;      // the console holds echo of the line being read
    bool reply_echo_waiting_ = false;  // and of the last reply, written at the next read's wait
    bool replies_in_form_ = true;      // every reply read with a form had it
    // The form the last read was given, whether that read was answered, and the answer of
    // reply_in_form once asked.
    const readings::ReplyForm* reply_form_ = nullptr;
    bool last_answered_ = false;
    std::optional<bool> reply_in_form_;
    // The next reply is due to begin with the LF behind the last one's CR: that one began so,
    // and nothing came behind its CR in the read that brought it. Counted in the first wait
    // until a first wait runs out with bytes there (the station ends its lines otherwise).
    bool line_feed_leads_ = false;
    bool line_feeds_counted_ = true;
    bool reply_began_with_line_feed_ = false;
    bool line_end_alone_ = false;  // the last line end came with nothing behind it
};

}  // namespace brelon::station
