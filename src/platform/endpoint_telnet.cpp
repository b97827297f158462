// A socket the BBS handed over that speaks telnet: the protocol runs here, the line carries data.
#include <cstddef>  // before libtelnet.h, which uses size_t without including it

#include <libtelnet.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/stream_endpoint.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"
#include "platform/telnet_compression_filter.h"

namespace brelon::platform {

namespace {

// The program echoes and suppresses go-ahead; binary is taken both ways; libtelnet refuses every
// option not listed (compression among them: its marker never reaches libtelnet).
constexpr telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Data no caller could type between two reads is dropped.
constexpr std::size_t input_bound = 64 * 1024;
// The wire bytes one read takes: what they decode to, and the replies they cause, are no longer.
constexpr std::size_t wire_read_size = 4096;
// While the replies not yet written reach this, no more is read from the wire: a client that
// asks without reading the answers fills its own socket, not the program.
constexpr std::size_t protocol_output_bound = 16 * 1024;
// How often a wait looks at a line whose replies are held: whether the client took them or left.
constexpr int held_replies_look_ms = 250;
// What a closing endpoint waits to hand over the protocol bytes it still holds.
constexpr int close_flush_ms = 100;

}  // namespace

struct TelnetStates::State {
    State() : telnet(telnet_init(options, &State::event, 0, this)) {
        if (telnet == nullptr) {
            throw EndpointUnavailable("no memory for the telnet protocol");
        }
        telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { telnet_free(telnet); }

    static void event(telnet_t*, telnet_event_t* event, void* user) {
        State& state = *static_cast<State*>(user);
        switch (event->type) {
            case TELNET_EV_DATA:
                state.take_data(event->data.buffer, event->data.size);
                break;
            case TELNET_EV_SEND:
                state.output.append(event->data.buffer, event->data.size);
                break;
            case TELNET_EV_ERROR:
                state.failed = true;  // the stream no longer makes sense
                break;
            default:
                break;  // negotiations answered from the option table, commands ignored
        }
    }

    // CR NUL and CR LF are the client's Enter: one CR.
    void take_data(const char* bytes, std::size_t size) {
        for (const char c : std::string_view(bytes, size)) {
            const bool pair = after_cr && (c == '\0' || c == '\n');
            after_cr = c == '\r';
            if (!pair && input.size() < input_bound) {
                input.push_back(c);
            }
        }
    }

    // Notes how the wire took the protocol bytes in a write from `since_ms` to `now_ms`, and
    // fails the stream once they were held, none taken, longer than the send bound.
    void note_protocol_write(bool took_some, int64_t since_ms, int64_t now_ms) {
        if (output.empty() || took_some) {
            output_held_since_ms.reset();
        }
        if (!output.empty() && !output_held_since_ms) {
            output_held_since_ms = took_some ? now_ms : since_ms;
        }
        if (output_held_since_ms && send_hold_ms &&
            now_ms - *output_held_since_ms >= *send_hold_ms) {
            failed = true;  // the client does not read what it must be sent: a lost carrier
        }
    }
    // No more wire bytes are read while the replies already due are this many.
    bool replies_held() const { return output.size() >= protocol_output_bound; }

    telnet_t* telnet;
    TelnetCompressionFilter compression_filter;
    std::string filtered;  // a read's wire bytes without compression markers
    std::string input;     // data received, not yet taken
    std::string output;    // wire bytes not yet written: replies, offers, a 0xFF's second half
    std::optional<int64_t> output_held_since_ms;  // since when the wire took none of `output`
    // The hold the program's last send was given: the longest its protocol bytes may wait.
    std::optional<int> send_hold_ms;
    bool after_cr = false;
    bool failed = false;
};

TelnetStates::TelnetStates() = default;
TelnetStates::~TelnetStates() = default;

TelnetStates::State& TelnetStates::of(int fd) {
    auto found = states_.find(fd);
    if (found == states_.end()) {
        found = states_.emplace(fd, std::make_unique<State>()).first;
    }
    return *found->second;
}

namespace {

class TelnetEndpoint final : public Endpoint {
  public:
    TelnetEndpoint(std::unique_ptr<Endpoint> wire, TelnetStates::State& state)
        : wire_(std::move(wire)), state_(state) {
        flush_protocol(0);
    }
    TelnetEndpoint(const TelnetEndpoint&) = delete;
    TelnetEndpoint& operator=(const TelnetEndpoint&) = delete;
    ~TelnetEndpoint() override { flush_protocol(close_flush_ms); }

    // Reads no more wire bytes than `buffer` holds, so that whatever they decode to fits in it
    // and nothing is left waiting where the descriptor's readiness cannot show it.
    std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) override {
        if (!state_.failed && !buffer.empty()) {
            flush_protocol(0);
        }
        if (state_.failed || buffer.empty() || (state_.input.empty() && state_.replies_held())) {
            pause_microseconds(wait_us, wake_fd);
            return 0;
        }
        if (state_.input.empty()) {
            std::array<char, wire_read_size> raw;
            const std::size_t n = wire_->receive(
                std::span(raw).first(std::min(raw.size(), buffer.size())), wait_us, wake_fd);
            if (n > 0) {
                state_.filtered.clear();
                state_.compression_filter.filter(std::string_view(raw.data(), n), state_.filtered);
                telnet_recv(state_.telnet, state_.filtered.data(), state_.filtered.size());
                flush_protocol(0);  // the answers to what came
            }
        }
        const std::size_t n = std::min(buffer.size(), state_.input.size());
        std::copy_n(state_.input.begin(), n, buffer.begin());
        state_.input.erase(0, n);
        return n;
    }

    // Returns how many of `bytes` were handed over: a 0xFF whose first wire byte went counts,
    // and its second is kept to go first next time, so the stream never carries a lone IAC.
    // `hold_ms` becomes the bound of the protocol bytes' wait too.
    std::size_t send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                     int wake_fd) override {
        state_.send_hold_ms = hold_ms;
        if (state_.failed) {
            return bytes.size();  // as on a line that is gone
        }
        std::string& out = state_.output;
        const std::size_t before = out.size();
        telnet_send(state_.telnet, bytes.data(), bytes.size());
        const int64_t since_ms = monotonic_now_ms();
        const std::size_t written = wire_->send(out, hold_ms, give_up_without_carrier, wake_fd);
        const std::size_t count = keep_unwritten(bytes, before, written);
        state_.note_protocol_write(written > 0, since_ms, monotonic_now_ms());
        return count;
    }

    bool carrier() override { return !state_.failed && wire_->carrier(); }
    // None while the replies are held: the bytes waiting there are not read until they go.
    int receive_descriptor() const override {
        return state_.failed || state_.replies_held() ? -1 : wire_->receive_descriptor();
    }
    bool peer_gone() const override { return state_.failed || wire_->peer_gone(); }
    // The socket's hang-up is seen even while replies are held and bytes are not waited for.
    int hang_up_descriptor() const override { return wire_->hang_up_descriptor(); }
    // While replies are held nothing readable tells when the client takes them or hangs up.
    int line_look_ms() const override {
        return state_.replies_held() ? held_replies_look_ms : wire_->line_look_ms();
    }

  private:
    // Keeps in the output what of it the wire did not take, `before` bytes of protocol followed
    // by the wire form of `bytes`; the count of `bytes` handed over.
    std::size_t keep_unwritten(std::string_view bytes, std::size_t before, std::size_t written) {
        std::string& out = state_.output;
        if (written >= out.size()) {
            out.clear();
            return bytes.size();
        }
        if (written <= before) {
            out = out.substr(written, before - written);
            return 0;
        }
        const std::size_t data_written = written - before;
        std::size_t count = 0;
        std::size_t wire_end = 0;
        while (wire_end < data_written) {
            wire_end += static_cast<unsigned char>(bytes[count]) == TELNET_IAC ? 2 : 1;
            ++count;
        }
        out.assign(wire_end - data_written, static_cast<char>(TELNET_IAC));
        return count;
    }

    void flush_protocol(int hold_ms) {
        if (!state_.output.empty()) {
            const int64_t since_ms = monotonic_now_ms();
            const std::size_t written = wire_->send(state_.output, hold_ms, false, -1);
            state_.output.erase(0, written);
            state_.note_protocol_write(written > 0, since_ms, monotonic_now_ms());
        }
    }

    std::unique_ptr<Endpoint> wire_;
    TelnetStates::State& state_;
};

}  // namespace

std::unique_ptr<Endpoint> open_telnet_endpoint(int fd, TelnetStates& states) {
    auto wire = open_fd_endpoint(fd);
    return std::make_unique<TelnetEndpoint>(std::move(wire), states.of(fd));
}

}  // namespace brelon::platform
