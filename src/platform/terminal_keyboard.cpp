/*
 * Turns a terminal's bytes into keys, one for each call of take_key(). fill() appends what has
 * arrived to pending_, and keys are decoded from its front, so bytes behind the first key wait
 * there for the next call. Once fd_ is -1 nothing more is read, but bytes already pending still
 * come out as keys.
 */
#include "platform/terminal_keyboard.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/descriptor.h"
#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

// The wait for the rest of an escape sequence before a key is decoded without it.
constexpr int escape_wait_ms = 15;

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd) {
    // Fails when `fd` is not a terminal: there are then no keys and no modes to restore.
    if (::tcgetattr(fd_, &saved_) != 0) {
        fd_ = -1;
        return;
    }
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    // Without ICRNL Enter arrives as CR, without IXON Ctrl-S and Ctrl-Q arrive as keys, and
    // without ISTRIP bytes above 127 stay whole.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restore_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
}

TerminalKeyboard::~TerminalKeyboard() {
    if (restore_) {
        ::tcsetattr(fd_, TCSANOW, &saved_);
    }
}

bool TerminalKeyboard::fill(int wait_ms) {
    if (fd_ < 0) {
        return false;
    }
    const int fds[] = {fd_};
    if (!wait_readable(fds, wait_ms)) {
        return false;
    }
    std::array<char, 256> buffer;
    ssize_t n = read_some(fd_, buffer);
    if (n <= 0) {
        // The terminal has gone away: no keys will come from it any more.
        if (restore_) {
            ::tcsetattr(fd_, TCSANOW, &saved_);
            // Keeps the destructor from setting the modes a second time.
            restore_ = false;
        }
        fd_ = -1;
        return false;
    }
    pending_.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

std::string TerminalKeyboard::take_key() {
    if (pending_.empty()) {
        fill(0);
    }
    std::optional<int64_t> sequence_began_ms;
    while (!pending_.empty()) {
        DecodedKey decoded = decode_key(pending_, true);
        if (decoded.need_more) {
            const int64_t now_ms = monotonic_now_ms();
            if (!sequence_began_ms) {
                sequence_began_ms = now_ms;
            }
            // Bounds the whole sequence, however slowly its bytes trickle in: 40 ms after it
            // began, the next wait is the smaller of 15 and escape_bound_ms - 40.
            const int left = escape_bound_ms - static_cast<int>(now_ms - *sequence_began_ms);
            if (left > 0 && fill(std::min(escape_wait_ms, left))) {
                continue;
            }
            decoded = decode_key(pending_, false);  // no more came, or it never ends
        }
        sequence_began_ms.reset();
        // Bytes that decode to no key are dropped here and the loop tries the rest.
        pending_.erase(0, decoded.consumed);
        if (!decoded.key.empty()) {
            return decoded.key;
        }
    }
    return {};
}

}  // namespace brelon::platform
