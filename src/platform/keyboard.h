// The local keyboard: standard input in raw mode, read with poll() so the descriptor shared
// with the BBS is never made non-blocking. Keys arrive as DOS delivered them: a byte, or a
// zero byte followed by the PC scan code for arrows, Home, End, PgUp, PgDn, Ins, Del, F1-F10.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelon::platform {

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Takes a waiting key without waiting: empty when none is waiting.
    virtual std::string take_key() = 0;
    // The descriptor to wait on for keys; -1 when there is no local keyboard.
    virtual int descriptor() const = 0;
    bool present() const { return descriptor() >= 0; }
};

class NoKeyboard final : public Keyboard {
  public:
    std::string take_key() override { return {}; }
    int descriptor() const override { return -1; }
};

// What decode_key found at the front of the bytes read so far.
struct DecodedKey {
    std::size_t consumed = 0;  // bytes used; 0 with need_more
    std::string key;           // empty for a sequence that is dropped (an unknown control)
    bool need_more = false;    // a prefix of a known sequence: wait briefly for the rest
};

// An escape sequence that has not ended within this many bytes, or this long after its ESC
// came, is no sequence: its bytes are keys of their own (the ESC is the Esc key).
inline constexpr std::size_t escape_bound_bytes = 32;
inline constexpr int escape_bound_ms = 50;

// Decodes one key from `pending` (not empty). `more_may_come` is false once the short wait for
// the rest of an escape sequence has passed, or escape_bound_ms since its ESC: a lone ESC is
// then the Esc key. A sequence not ended within escape_bound_bytes is taken as its bytes.
DecodedKey decode_key(std::string_view pending, bool more_may_come);

}  // namespace brelon::platform
