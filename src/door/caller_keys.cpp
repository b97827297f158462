/*
 * Turns the caller's byte stream into whole keys. feed() either adds a byte to the open sequence
 * or starts afresh with it, and finished keys wait in a queue until take_key() hands them out in
 * order of arrival. A sequence ends by its own last byte, by its length, by a byte that does not
 * fit or by time. Time is checked in both feed() and take_key(), so both must be given the same
 * clock.
 */
#include "door/caller_keys.h"

#include <utility>

namespace brelon::door {

namespace {

constexpr unsigned char escape = 0x1b;

bool csi_final(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7e;
}

// The continuation bytes a UTF-8 lead byte announces; 0 for a byte that leads nothing.
std::size_t utf8_continuations(unsigned char byte) {
    // 0xc0, 0xc1 and bytes from 0xf5 up never lead a valid UTF-8 character, so they fall through
    // to 0 and become keys of their own at once.
    if (byte >= 0xc2 && byte <= 0xdf) {
        return 1;
    }
    if (byte >= 0xe0 && byte <= 0xef) {
        return 2;
    }
    if (byte >= 0xf0 && byte <= 0xf4) {
        return 3;
    }
    return 0;
}

}  // namespace

void CallerKeyDecoder::finish_open_sequence() {
    if (!open_.empty()) {
        keys_.push_back(std::move(open_));
        // A moved-from string has no promised content, and "no open sequence" is told by open_
        // being empty.
        open_.clear();
    }
    utf8_left_ = 0;
}

bool CallerKeyDecoder::extend_open_sequence(unsigned char byte) {
    if (utf8_left_ > 0) {
        if ((byte & 0xc0) != 0x80) {
            finish_open_sequence();  // a broken character: its bytes as they came
            return false;
        }
        open_ += static_cast<char>(byte);
        if (--utf8_left_ == 0) {
            finish_open_sequence();
        }
        return true;
    }
    // An escape sequence: ESC, then [ or O, then its body.
    if (open_.size() == 1) {
        // A length of 1 means only ESC is held. '[' has to be taken here, since csi_final() would
        // count it as the end.
        if (byte == '[' || byte == 'O') {
            open_ += static_cast<char>(byte);
            return true;
        }
        finish_open_sequence();  // ESC and something else: the Esc key, then that byte
        return false;
    }
    // ESC [ A ends at 'A' (0x41), while in ESC [ 1 5 ~ the digits lie below 0x40 and only '~' ends
    // it. After ESC O the next byte ends it, whatever it is.
    open_ += static_cast<char>(byte);
    const bool ss3 = open_[1] == 'O';
    if (ss3 || csi_final(byte) || open_.size() >= key_sequence_bound) {
        finish_open_sequence();
    }
    return true;
}

void CallerKeyDecoder::feed(char c, int64_t now_ms) {
    const auto byte = static_cast<unsigned char>(c);
    const bool follows_cr = std::exchange(after_cr_, false);
    if (!open_.empty() && now_ms - open_since_ms_ >= key_sequence_wait_ms) {
        finish_open_sequence();  // its time ran out before this byte came
    }
    if (!open_.empty()) {
        open_since_ms_ = now_ms;
        // On false the old sequence is already queued and the byte goes on below as a new start:
        // ESC ESC gives one Esc key and opens another.
        if (extend_open_sequence(byte)) {
            return;
        }
    }
    if (follows_cr && (byte == '\n' || byte == '\0')) {
        return;
    }
    if (byte == '\r' || byte == '\n') {
        keys_.emplace_back("\r");
        after_cr_ = byte == '\r';
        return;
    }
    if (byte == escape) {
        open_.assign(1, c);
        open_since_ms_ = now_ms;
        return;
    }
    if (std::size_t continuations = utf8_continuations(byte); continuations > 0) {
        open_.assign(1, c);
        utf8_left_ = continuations;
        open_since_ms_ = now_ms;
        return;
    }
    keys_.emplace_back(1, c);
}

std::optional<std::string> CallerKeyDecoder::take_key(int64_t now_ms) {
    // Queued keys are older than the open sequence, so it is closed by time only when the queue is
    // empty.
    if (keys_.empty() && !open_.empty() && now_ms - open_since_ms_ >= key_sequence_wait_ms) {
        finish_open_sequence();
    }
    if (keys_.empty()) {
        return std::nullopt;
    }
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

std::optional<int64_t> CallerKeyDecoder::open_sequence_deadline() const {
    if (open_.empty()) {
        return std::nullopt;
    }
    return open_since_ms_ + key_sequence_wait_ms;
}

bool echoable_key(std::string_view key) {
    if (key.size() != 1) {
        return false;
    }
    const auto byte = static_cast<unsigned char>(key[0]);
    return byte >= 0x20 && byte != 0x7f && byte != 0xff;
}

}  // namespace brelon::door
