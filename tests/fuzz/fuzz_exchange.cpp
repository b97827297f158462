// Any station behaviour through the command exchange: bytes, silences, keys at the local
// console and an end request, scripted by the input. Every read must end having taken a bounded
// number of bytes, its reply never holds a CR or LF nor passes the bound, and the console shows
// exactly the reply.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "station/exchange.h"

namespace {

using namespace brelon;

// Input byte 0xFE starts a marker: 0xFE again is the byte 0xFE; 0x7F asks the program to end;
// below that, a silence of that many times 13 ms (up to about 33 read cycles); 0x80 and above,
// a key (the low 7 bits) pressed at the local console once the bytes before it have arrived.
constexpr uint8_t marker = 0xFE;
constexpr uint8_t end_marker = 0x7F;
constexpr int ms_per_silence_step = 13;
constexpr int cycle_ms = 50;

// Time passes only when the exchange waits.
class ScriptClock final : public platform::Clock {
  public:
    platform::ClockReading now() const override { return {}; }
    int64_t monotonic_ms() const override { return ms_; }
    std::chrono::system_clock::time_point wall_now() const override { return {}; }
    void wait_for_input(std::span<const int>, int milliseconds) override {
        ms_ += milliseconds > 0 ? milliseconds : 1;
    }

  private:
    int64_t ms_ = 0;
};

class ScriptKeyboard final : public platform::Keyboard {
  public:
    std::string take_key() override {
        if (keys_.empty()) {
            return {};
        }
        std::string key = keys_.front();
        keys_.pop_front();
        return key;
    }
    int descriptor() const override { return 0; }
    void press(char key) { keys_.emplace_back(1, key); }

  private:
    std::deque<std::string> keys_;
};

// What the console shows, and how many bytes the line had given when a line end was shown.
class ShownText final : public platform::Console {
  public:
    explicit ShownText(const std::size_t& taken) : taken_(taken) {}
    void clear_screen() override {}
    void move_cursor(int, int) override {}
    void set_colours(int, int) override {}
    void print(std::string_view text) override { text_ += text; }
    void end_line() override {
        ++line_ends_;
        taken_at_line_end_ = taken_;
    }
    void confine_scrolling(int, int) override {}
    void release_scrolling() override {}
    void flush() override {}

    std::string text_;
    int line_ends_ = 0;
    std::size_t taken_at_line_end_ = 0;

  private:
    const std::size_t& taken_;
};

// The station's side of the line, played from the script.
class ScriptLine final : public station::SerialLine {
  public:
    ScriptLine(std::string_view script, ScriptKeyboard& keyboard, platform::NoEndRequest& end,
               ScriptClock& clock)
        : script_(script), keyboard_(keyboard), end_(end), clock_(clock) {}

    bool serial_wait_data(int wait_ms, int) override {
        if (serial_data_waiting() != 0) {
            return true;
        }
        const int step = silence_ > 0 && silence_ < wait_ms ? silence_ : wait_ms;
        clock_.wait_for_input({}, step);
        silence_ = silence_ > step ? silence_ - step : 0;
        return serial_data_waiting() != 0;
    }
    int serial_data_waiting() override {
        for (;;) {
            if (silence_ > 0) {
                return 0;
            }
            if (at_ >= script_.size()) {
                return 0;
            }
            const auto byte = static_cast<uint8_t>(script_[at_]);
            if (byte != marker) {
                return 1;
            }
            if (at_ + 1 >= script_.size()) {
                at_ = script_.size();
                return 0;
            }
            const auto what = static_cast<uint8_t>(script_[at_ + 1]);
            if (what == marker) {
                return 1;
            }
            at_ += 2;
            if (what == end_marker) {
                end_.request();
            } else if (what < 0x80) {
                silence_ = what * ms_per_silence_step;
            } else {
                keyboard_.press(static_cast<char>(what & 0x7F));
            }
        }
    }
    uint8_t serial_read_byte() override {
        const auto byte = static_cast<uint8_t>(script_[at_]);
        at_ += byte == marker ? 2 : 1;
        ++taken_;
        return byte;
    }
    int serial_send_byte(uint8_t byte) override {
        sent_ += static_cast<char>(byte);
        return 1;
    }
    void serial_send_text(std::string_view text) override { sent_ += text; }
    int receive_descriptor() const override { return -1; }

    bool exhausted() const { return silence_ == 0 && at_ >= script_.size(); }
    std::size_t taken_ = 0;
    std::string sent_;

  private:
    std::string_view script_;
    ScriptKeyboard& keyboard_;
    platform::NoEndRequest& end_;
    ScriptClock& clock_;
    std::size_t at_ = 0;
    int silence_ = 0;
};

// What one read may take before it ends: a full reply, as many LFs, and the CR or the byte the
// cycle after an abandoning key may take; a read that ends its line then drains at most
// drain_bound bytes.
constexpr std::size_t most_bytes_a_line = 2 * station::reply_bound + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t options = data[0];
    station::PortSettings port;
    port.port = (options & 7) == 7 ? 0 : 1;
    const station::CommandEcho echo =
        (options & 8) != 0 ? station::CommandEcho::shown : station::CommandEcho::hidden;
    station::ExchangeState state;
    ScriptKeyboard keyboard;
    platform::NoEndRequest end;
    ScriptClock clock;
    ScriptLine line(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), keyboard,
                    end, clock);
    ShownText console(line.taken_);
    station::StationExchange exchange({.line = line,
                                       .station_port = port,
                                       .console = console,
                                       .keyboard = keyboard,
                                       .clock = clock,
                                       .end_request = end,
                                       .cycle_ms = cycle_ms,
                                       .echo = echo},
                                      state);

    const std::string command = "ATRTO";
    try {
        exchange.drain_station_input();
        if (line.taken_ > station::drain_bound) {
            __builtin_trap();
        }
        // Every read with the port open takes a byte, a marker or a cycle's worth of silence, so
        // the script runs out; the cap only guards the harness.
        for (int reads = 0; reads < 1'000'000; ++reads) {
            const bool exhausted = line.exhausted() || port.port == 0;
            state.outgoing_text = command;
            line.sent_.clear();
            console.text_.clear();
            exchange.send_command();
            if (line.sent_ != (port.port != 0 ? command + "\r\n" : "\r\n") ||
                console.text_ != (echo == station::CommandEcho::shown ? command : "")) {
                __builtin_trap();
            }
            const std::size_t taken_before = line.taken_;
            console.text_.clear();
            console.line_ends_ = 0;
            const int64_t read_started = clock.monotonic_ms();
            exchange.read_reply();
            // Every read ends within its bound of read cycles, whatever the station does.
            if (clock.monotonic_ms() - read_started > station::read_cycles_bound * cycle_ms) {
                __builtin_trap();
            }
            const std::size_t taken = line.taken_ - taken_before;
            const std::size_t in_line =
                console.line_ends_ == 0 ? taken : console.taken_at_line_end_ - taken_before;
            if (state.reply_text.find_first_of("\r\n") != std::string::npos ||
                state.reply_text.size() > station::reply_bound || console.line_ends_ > 1 ||
                in_line > most_bytes_a_line || taken > in_line + station::drain_bound ||
                console.text_ != state.reply_text) {
                __builtin_trap();
            }
            if (exhausted) {
                // Nothing more will come: the read ends empty at its first silent cycle.
                if (!state.reply_text.empty() || taken != 0) {
                    __builtin_trap();
                }
                break;
            }
        }
    } catch (const platform::EndRequested&) {
        if (!end.requested()) {
            __builtin_trap();
        }
    }
    return 0;
}
