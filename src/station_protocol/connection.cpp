/*
 * Answers the commands arriving on one descriptor. Bytes read are gathered into commands, each
 * framed reply is appended to owed_, and send_owed writes what the line takes, leaving the rest
 * for a later call when poll reports room. The returned state tells the caller whether to keep the
 * line; the caller also has to compare the clock with quiet_deadline_ms itself.
 */
#include "station_protocol/connection.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <span>
#include <utility>

namespace brelon::station_protocol {

std::string_view line_state_text(LineState state) {
    switch (state) {
        case LineState::open:
            return "open";
        case LineState::peer_closed:
            return "closed by the other side";
        case LineState::failed:
            return "failed";
        case LineState::over_bound:
            return "not reading its answers";
        case LineState::quiet:
            return "quiet too long";
    }
    return "";
}

Connection::Connection(platform::Descriptor fd, const ConnectionRules& rules, int64_t now_ms)
    : fd_(std::move(fd)), rules_(rules), commands_(rules.command_bound), last_active_ms_(now_ms) {}

// POLLOUT is asked for only while replies are owed; otherwise poll would return at once on a
// writable line.
short Connection::events() const {
    return static_cast<short>(POLLIN | (owed() > 0 ? POLLOUT : 0));
}

LineState Connection::receive(Answerer& answerer, int64_t now_ms) {
    std::array<char, 4096> buffer;
    const ssize_t n = platform::read_some(fd_.get(), buffer);
    if (n == 0) {
        return LineState::peer_closed;
    }
    if (n < 0) {
        // A read that would block leaves the line open and its quiet time running.
        return errno == EAGAIN || errno == EWOULDBLOCK ? LineState::open : LineState::failed;
    }
    last_active_ms_ = now_ms;
    for (char byte : std::span(buffer.data(), static_cast<std::size_t>(n))) {
        switch (commands_.take(byte)) {
            case Gathered::command:
                owed_ += framed(answerer.answer(commands_.command()), rules_.ending);
                break;
            case Gathered::discarded:
                ++overlong_lines_;
                break;
            case Gathered::nothing:
                break;
        }
    }
    const LineState sent = send_owed(now_ms);
    // Judged after the send: with a bound of 65536, 70000 bytes owed and 10000 written leave
    // 60000, so the line stays open.
    return sent == LineState::open && owed() > rules_.owed_bound ? LineState::over_bound : sent;
}

LineState Connection::send_owed(int64_t now_ms) {
    if (owed() == 0) {
        return LineState::open;
    }
    std::size_t written = 0;
    const platform::IoResult result =
        platform::write_fully(fd_.get(), std::string_view(owed_).substr(sent_), 0, &written);
    sent_ += written;
    if (written > 0) {
        last_active_ms_ = now_ms;
    }
    if (sent_ == owed_.size()) {
        owed_.clear();
        // sent_ must never pass owed_.size(), or the unsigned subtraction in owed() wraps.
        sent_ = 0;
    } else if (sent_ > rules_.owed_bound) {
        // Keeps the buffer from growing with what was sent long ago.
        owed_.erase(0, sent_);
        sent_ = 0;
    }
    return result == platform::IoResult::failed ? LineState::failed : LineState::open;
}

void Connection::forget(int64_t now_ms) {
    last_active_ms_ = now_ms;
    owed_.clear();
    sent_ = 0;
    commands_.forget();
}

}  // namespace brelon::station_protocol
