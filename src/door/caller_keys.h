// The caller's keys as the caller meant them: the bytes a terminal, a telnet client or a pty
// hand-off sends for one key press are gathered into one key, so that Enter sent as CR LF or
// an arrow sent as ESC [ A answers one prompt, not two or three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace brelon::door {

// A sequence not finished after this long is taken as it stands (a lone ESC is the Esc key).
inline constexpr int key_sequence_wait_ms = 50;
// A sequence that grows this long without ending is taken as it stands.
inline constexpr std::size_t key_sequence_bound = 32;

// Gathers the caller's bytes into keys. Enter is "\r" however it came (CR, CR LF, CR NUL, LF
// alone); ESC [ ... final byte, ESC O and a letter, and a UTF-8 character of several bytes are
// each one key of their bytes; any other byte is a key of its own.
class CallerKeyDecoder {
  public:
    // Takes one byte that arrived at `now_ms` (a monotonic clock).
    void feed(char byte, int64_t now_ms);
    // The next whole key; a sequence still open is taken as it stands once key_sequence_wait_ms
    // have passed since its last byte. Empty when no key is ready.
    std::optional<std::string> take_key(int64_t now_ms);
    // When the open sequence will be taken as it stands; empty when none is open.
    std::optional<int64_t> open_sequence_deadline() const;

  private:
    void finish_open_sequence();
    // How the open sequence goes on with `byte`: true when it took the byte.
    bool extend_open_sequence(unsigned char byte);

    std::deque<std::string> keys_;
    std::string open_;           // a sequence begun and not yet ended
    std::size_t utf8_left_ = 0;  // continuation bytes the open UTF-8 character still needs
    int64_t open_since_ms_ = 0;  // when the open sequence last took a byte
    bool after_cr_ = false;      // an LF or NUL right after a CR belongs to that Enter
};

// Whether a prompt may echo the key: one printable byte, never a control or a sequence that
// would move the caller's cursor.
bool echoable_key(std::string_view key);

}  // namespace brelon::door
