#include "platform/keyboard.h"

#include <algorithm>
#include <array>

namespace brelon::platform {

namespace {

struct KeySequence {
    std::string_view bytes;
    unsigned char scan_code;
};

// What terminals send for the PC's special keys, and the scan code DOS reported for each.
constexpr std::array<KeySequence, 41> key_sequences = {{
    {"\x1b[A", 72},   {"\x1bOA", 72},   {"\x1b[B", 80},   {"\x1bOB", 80},   {"\x1b[C", 77},
    {"\x1bOC", 77},   {"\x1b[D", 75},   {"\x1bOD", 75},   {"\x1b[H", 71},   {"\x1bOH", 71},
    {"\x1b[1~", 71},  {"\x1b[7~", 71},  {"\x1b[F", 79},   {"\x1bOF", 79},   {"\x1b[4~", 79},
    {"\x1b[8~", 79},  {"\x1b[5~", 73},  {"\x1b[6~", 81},  {"\x1b[2~", 82},  {"\x1b[3~", 83},
    {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[11~", 59},
    {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62}, {"\x1b[15~", 63}, {"\x1b[17~", 64},
    {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68}, {"\x1b[[A", 59},
    {"\x1b[[B", 60},  {"\x1b[[C", 61},  {"\x1b[[D", 62},  {"\x1b[[E", 63},  {"\x1b[E", 76},
    {"\x1bOE", 76},
}};

// Length of a complete CSI or SS3 sequence at the front of `pending`, 0 when incomplete; one
// that has not ended within escape_bound_bytes never counts as one.
std::size_t control_sequence_length(std::string_view pending) {
    if (pending.size() < 2) {
        return 0;
    }
    if (pending[1] == 'O') {
        return pending.size() >= 3 ? 3 : 0;
    }
    if (pending[1] != '[') {
        return 0;
    }
    for (std::size_t i = 2; i < std::min(pending.size(), escape_bound_bytes); ++i) {
        auto c = static_cast<unsigned char>(pending[i]);
        if (c >= 0x40 && c <= 0x7e && !(i == 2 && c == '[')) {
            return i + 1;
        }
    }
    return 0;
}

}  // namespace

DecodedKey decode_key(std::string_view pending, bool more_may_come) {
    if (pending.empty()) {
        return {0, {}, more_may_come};
    }
    if (pending[0] != '\x1b') {
        char byte = pending[0] == '\x7f' ? '\b' : pending[0];  // the Backspace key gives 8
        return {1, std::string(1, byte), false};
    }
    for (const KeySequence& sequence : key_sequences) {
        if (pending.starts_with(sequence.bytes)) {
            return {sequence.bytes.size(), std::string{'\0', static_cast<char>(sequence.scan_code)},
                    false};
        }
    }
    if (pending.size() >= 2 && (pending[1] == '[' || pending[1] == 'O')) {
        if (std::size_t length = control_sequence_length(pending); length > 0) {
            return {length, {}, false};  // a key we have no DOS code for: dropped whole
        }
        if (more_may_come && pending.size() < escape_bound_bytes) {
            return {0, {}, true};
        }
    }
    if (pending.size() == 1 && more_may_come) {
        return {0, {}, true};
    }
    return {1, std::string(1, '\x1b'), false};
}

}  // namespace brelon::platform
