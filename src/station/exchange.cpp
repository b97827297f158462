#include "station/exchange.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace brelon::station {

namespace {

// While a line is still arriving its echo is gathered: the console is written once the station
// has paused this long, or the line ends, not behind every byte.
constexpr int64_t echo_gather_ms = 50;

// What a wait for several bytes allows beyond their time on the wire: a station's pause between
// its bytes, the scheduler's delay in waking the door.
constexpr int64_t bytes_wait_room_us = 5000;
constexpr int bytes_wait_room_bytes = 2;

// Where a byte takes less than this on the wire, a wait for several bytes wakes one byte short
// of them: the door takes what came while the last byte is on its way, and the reply's end then
// costs a byte's work, not the whole reply's, between its CR and the next command. Where bytes
// are slower, the LF the station sends behind its CR outlasts the way from that CR to the
// station reading the next command (some 200 us on a VM, most of it the kernel's), and the extra
// wake-up would only cost CPU.
constexpr int64_t early_wake_byte_ns = 200'000;

}  // namespace

StationExchange::StationExchange(const ExchangeSetup& setup, ExchangeState& state)
    : setup_(setup), state_(state) {}

void StationExchange::send_command() {
    if (setup_.echo == CommandEcho::shown) {
        setup_.console.print(state_.outgoing_text);
        setup_.console.end_line();
    }
    // One send for the line: on a pty or a socket each send is a write of its own.
    std::string line = setup_.station_port.port != 0 ? state_.outgoing_text : std::string();
    line += "\r\n";
    setup_.line.serial_send_text(line);
}

bool StationExchange::past_deadline() const {
    return deadline_ms_ != 0 && setup_.clock.monotonic_ms() >= deadline_ms_;
}

StationExchange::WaitedByte StationExchange::wait_byte_until(int64_t until_ms, int key_fd,
                                                             int64_t now_ms, bool several) {
    if (setup_.station_port.port == 0) {
        return {};
    }
    const LineWait wait = wait_for_byte(until_ms, key_fd, now_ms, several);
    if (!wait.byte) {
        return {std::nullopt, wait};
    }
    return {take_byte(), wait};
}

char StationExchange::take_byte() {
    const auto byte = static_cast<char>(setup_.line.serial_read_byte());
    if (heard_.size() < heard_bound) {
        heard_ += byte;
    }
    return byte;
}

LineWait StationExchange::wait_for_byte(int64_t until_ms, int key_fd, int64_t now, bool several) {
    platform::Clock& clock = setup_.clock;
    SerialLine& line = setup_.line;
    if (until_ms <= now) {
        return {.byte = line.serial_data_waiting() != 0};  // a look: it tells nothing else
    }
    if (several) {
        // The rest of a reply is soon there: its echo so far waits for it.
        if (echo_unwritten_) {
            return line.serial_wait_telling(static_cast<int>(until_ms - now), key_fd);
        }
        if (!reply_echo_waiting_) {
            flush_console();
            return line.serial_wait_telling(static_cast<int>(until_ms - now), key_fd);
        }
        // The last reply's echo is written once the station's answer to the command just sent
        // begins, or the station has kept silent a moment after that command's time on the
        // wire (it cannot answer sooner): not in the way of that command.
        const int64_t first_ms = std::min(
            until_ms - now, bytes_wait_ms(state_.outgoing_text.size() + 2) + echo_gather_ms);
        const LineWait first = line.serial_wait_telling(static_cast<int>(first_ms), key_fd);
        flush_console();
        if (first.byte || cut_short(first, now, first_ms) || first_ms == until_ms - now) {
            return first;
        }
        now = clock.monotonic_ms();
        return line.serial_wait_telling(static_cast<int>(std::max<int64_t>(until_ms - now, 0)),
                                        key_fd);
    }
    if (echo_unwritten_ && until_ms - now > echo_gather_ms) {
        const LineWait gathered =
            line.serial_wait_telling(static_cast<int>(echo_gather_ms), key_fd);
        if (gathered.byte) {
            return gathered;
        }
        // Woken by a key or the end, or the station paused: the echo is written either way.
        const bool woken = cut_short(gathered, now, echo_gather_ms);
        now = clock.monotonic_ms();
        if (woken) {
            flush_console();
            return gathered;
        }
    }
    flush_console();
    return line.serial_wait_telling(static_cast<int>(std::max<int64_t>(until_ms - now, 0)), key_fd);
}

bool StationExchange::cut_short(const LineWait& wait, int64_t since_ms, int64_t wait_ms) const {
    return wait.told ? wait.woken || wait.ended : setup_.clock.monotonic_ms() < since_ms + wait_ms;
}

void StationExchange::flush_console() {
    setup_.console.flush();
    echo_unwritten_ = false;
    reply_echo_waiting_ = false;
}

bool StationExchange::take_reply_byte(char byte, std::size_t& line_feeds) {
    if (byte == '\n') {
        // Skipped, but counted: a station sending nothing but LFs must not hold the read.
        if (++line_feeds < reply_bound) {
            return false;
        }
    } else if (byte != '\r') {
        setup_.console.print(std::string_view(&byte, 1));
        echo_unwritten_ = true;
        state_.reply_text += byte;
        if (state_.reply_text.size() < reply_bound) {
            return false;
        }
    }
    end_reply();
    return true;
}

void StationExchange::check_end_after(const LineWait& wait, bool byte_taken) {
    // A wait that can tell watched the end request's descriptor: it is asked only when the wait
    // found it readable, or when there is no descriptor to watch.
    const bool look =
        wait.told ? wait.ended || !setup_.end_request.descriptor_tells() : !byte_taken;
    if (look) {
        platform::check_end_request(setup_.end_request);
    }
}

int64_t StationExchange::byte_wire_ns() const {
    const PortSettings& port = setup_.station_port;
    if (port.baud <= 0) {
        return 0;
    }
    const int64_t bits_per_byte = 1 + (port.data_bits == 7 ? 7 : 8) + (port.parity != 0 ? 1 : 0) +
                                  (port.stop_bits == 2 ? 2 : 1);
    return bits_per_byte * 1'000'000'000 / port.baud;
}

int64_t StationExchange::bytes_wait_ms(std::size_t bytes) const {
    const int64_t byte_ns = byte_wire_ns();
    if (byte_ns == 0) {
        return 0;
    }
    const auto on_wire = static_cast<int64_t>(bytes) + bytes_wait_room_bytes;
    const int64_t us = on_wire * byte_ns / 1000 + bytes_wait_room_us;
    return (us + 999) / 1000;
}

ReplyOutcome StationExchange::read_reply(const readings::ReplyForm* form) {
    // The line wakes the next read at every byte again, however this one ends.
    struct EveryByteAfter {
        SerialLine& line;
        ~EveryByteAfter() { line.serial_wake_after(1); }
    } every_byte_after{setup_.line};
    // The last reply's form is asked only now, after the next command went out (or sooner by
    // the caller): the station is not kept waiting behind it.
    if (last_answered_ && !reply_in_form()) {
        replies_in_form_ = false;  // this station's replies are not all in form
    }
    reply_form_ = form;
    reply_in_form_.reset();
    reply_began_with_line_feed_ = false;
    line_end_alone_ = false;
    const ReplyOutcome outcome = gather_reply(replies_in_form_ ? form : nullptr);
    last_answered_ = outcome == ReplyOutcome::answered;
    line_feed_leads_ =
        line_feeds_counted_ && last_answered_ && reply_began_with_line_feed_ && line_end_alone_;
    return outcome;
}

bool StationExchange::reply_in_form() {
    if (reply_form_ == nullptr) {
        return true;
    }
    if (!reply_in_form_) {
        reply_in_form_ = readings::has_form(*reply_form_, state_.reply_text);
    }
    return *reply_in_form_;
}

ReplyOutcome StationExchange::gather_reply(const readings::ReplyForm* form) {
    state_.reply_text.clear();
    if (!setup_.end_request.descriptor_tells()) {
        platform::check_end_request(setup_.end_request);  // else the first wait tells
    }
    platform::Clock& clock = setup_.clock;
    const int64_t cycle = setup_.cycle_ms;
    int64_t now = clock.monotonic_ms();
    int64_t read_end = now + read_cycles_bound * cycle;
    if (deadline_ms_ != 0) {
        read_end = std::min(read_end, deadline_ms_);
    }
    auto next_cycle_end = [&] { return std::min(now + cycle, read_end); };
    int64_t cycle_end = next_cycle_end();
    bool answered = false;
    bool watch_keyboard = true;  // a keyboard that wakes the wait with no key is not watched on
    std::size_t line_feeds = 0;
    bool byte_by_byte = form == nullptr;
    const int64_t byte_ns = byte_wire_ns();
    const std::size_t short_by = byte_ns > 0 && byte_ns < early_wake_byte_ns ? 1 : 0;
    for (;;) {
        const int key_fd =
            !state_.reply_text.empty() && watch_keyboard ? setup_.keyboard.descriptor() : -1;
        // Where the form says several bytes must still come, the wait is for them. The first
        // wait is for the station's answer, as long as a cycle; once the reply is coming, no
        // longer than the bytes take on the wire, and the silence of a cycle is then counted
        // byte by byte again.
        // Bytes the last read brought are taken without a wait: the form is asked only before
        // a wait.
        const bool line_feed_due = line_feed_leads_ && !answered;
        const std::size_t due =
            byte_by_byte || setup_.line.serial_data_held() != 0
                ? 1
                : readings::reply_bytes_due(*form, state_.reply_text) + (line_feed_due ? 1 : 0);
        const int64_t due_ms = due > 1 ? bytes_wait_ms(due) : 0;
        const bool several = due_ms > 0 && (!answered || now + due_ms < cycle_end);
        const int64_t until = several && answered ? now + due_ms : cycle_end;
        setup_.line.serial_wake_after(several ? std::max<std::size_t>(due - short_by, 1) : 1);
        const auto [byte, wait] = wait_byte_until(until, key_fd, now, several);
        now = clock.monotonic_ms();  // the one look at the clock for this byte
        if (line_feed_due && several && byte && now >= until) {
            line_feeds_counted_ = false;  // the first wait waited for an LF that did not come
        }
        check_end_after(wait, byte.has_value());
        if (until < cycle_end && !byte && !(wait.told && wait.woken)) {
            byte_by_byte = true;  // fewer came than the form wants: the reply is out of form
            continue;
        }
        bool woken = false;  // by a key, or by a keyboard that has none
        if (byte) {
            if (!answered) {
                reply_began_with_line_feed_ = *byte == '\n';
            }
            answered = true;
            watch_keyboard = true;
            cycle_end = next_cycle_end();  // silence is counted from this byte
            if (take_reply_byte(*byte, line_feeds)) {
                return ReplyOutcome::answered;
            }
        } else {
            // A line that is gone brings no more bytes: the rest of a line is not waited for.
            if (setup_.line.serial_line_gone()) {
                return answered ? ReplyOutcome::answered : ReplyOutcome::unanswered;
            }
            woken = key_fd >= 0 && (wait.told ? wait.woken : now < cycle_end);
            // A whole cycle of silence: before anything was gathered the reply is empty; in
            // the middle of a line it is waited for until the read's bound.
            if (!woken && state_.reply_text.empty()) {
                return answered ? ReplyOutcome::answered : ReplyOutcome::unanswered;
            }
            if (!woken && now >= read_end) {
                return ReplyOutcome::answered;
            }
        }
        // The keyboard is looked at in the middle of a line only, as between its bytes, and
        // only when the wait found it ready or could not tell: a key there abandons the read,
        // and a byte the rest of the cycle brings is taken, not kept.
        if ((!wait.told || wait.woken) && (!byte || *byte != '\n')) {
            if (!setup_.keyboard.take_key().empty()) {
                wait_byte_until(cycle_end, -1, clock.monotonic_ms());
                return ReplyOutcome::answered;
            }
        }
        if (byte && now >= read_end) {
            return ReplyOutcome::answered;  // a trickle that never ends its line
        }
        if (woken) {
            watch_keyboard = false;
        } else if (!byte) {
            cycle_end = next_cycle_end();
        }
    }
}

void StationExchange::end_reply() {
    // Written at the next read's first wait, after the next command has gone out: the station
    // is not kept waiting behind the console.
    setup_.console.end_line_unflushed();
    echo_unwritten_ = false;
    reply_echo_waiting_ = true;
    // What the last read brought behind the line's end is thrown away; the line is not asked
    // again, for that would cost a read that finds nothing at every reply.
    SerialLine& line = setup_.line;
    std::size_t drained = 0;
    for (; drained < drain_bound && line.serial_data_held() != 0; ++drained) {
        take_byte();
    }
    line_end_alone_ = drained == 0;
}

void StationExchange::drain_station_input() {
    SerialLine& line = setup_.line;
    for (std::size_t n = 0; n < drain_bound && line.serial_data_waiting() != 0; ++n) {
        take_byte();
    }
}

}  // namespace brelon::station
