// Any bytes from a caller, at any pace: no key is empty or longer than the sequence bound, the
// keys never hold more bytes than came, and no sequence stays open past its wait.
#include <cstdint>
#include <string>

#include "door/caller_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brelon::door;
    CallerKeyDecoder decoder;
    int64_t now = 0;
    std::size_t fed = 0;
    std::size_t taken = 0;
    auto take_keys = [&] {
        while (auto key = decoder.take_key(now)) {
            if (key->empty() || key->size() > key_sequence_bound) {
                __builtin_trap();
            }
            taken += key->size();
        }
    };
    // Each input byte: with its high bit clear, the caller's byte (0x7F stands for a UTF-8
    // lead byte); with it set, a pause of the low 7 bits in milliseconds.
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t in = data[i];
        if ((in & 0x80) != 0) {
            now += in & 0x7f;
        } else {
            decoder.feed(static_cast<char>(in == 0x7f ? 0xc3 : in), now);
            ++fed;
        }
        take_keys();
    }
    now += key_sequence_wait_ms;
    take_keys();
    if (decoder.open_sequence_deadline() || taken > fed) {
        __builtin_trap();
    }
    return 0;
}
