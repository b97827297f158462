#include "platform/cp437_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brelon::platform {

namespace {

class Conversion {
  public:
    Conversion(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == invalid()) {
            throw std::runtime_error(std::string("no ") + from + " to " + to +
                                     " conversion: " + std::strerror(errno));
        }
    }
    ~Conversion() { iconv_close(handle_); }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Converts all of `in`; a sequence iconv refuses becomes '?' and conversion goes on after
    // the `skip(sequence)` bytes it takes up.
    template <typename Skip>
    std::string convert(std::string_view in, Skip skip) {
        std::string out;
        char* in_at = const_cast<char*>(in.data());
        std::size_t in_left = in.size();
        char buffer[256];
        while (in_left > 0) {
            char* out_at = buffer;
            std::size_t out_left = sizeof buffer;
            const std::size_t done = iconv(handle_, &in_at, &in_left, &out_at, &out_left);
            out.append(buffer, static_cast<std::size_t>(out_at - buffer));
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                const std::size_t length =
                    std::min(in_left, skip(std::string_view(in_at, in_left)));
                out += '?';
                in_at += length;
                in_left -= length;
            }
        }
        return out;
    }

  private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t handle_;
};

// The length of the UTF-8 sequence `text` starts with, by its lead byte; a stray byte is one.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead >= 0xF0 && lead < 0xF8) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead < 0xF0 ? 3 : 1;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// The ASCII stand-ins of code page 437's upper half, looked up in order: the first range that
// holds a byte gives its character. The box-drawing codes are 179 to 218.
struct AsciiStandIn {
    unsigned char first;
    unsigned char last;
    char ascii;
};

constexpr AsciiStandIn ascii_stand_ins[] = {
    {0xB3, 0xB3, '|'},  // single vertical
    {0xBA, 0xBA, '|'},  // double vertical
    {0xC4, 0xC4, '-'},  // single horizontal
    {0xCD, 0xCD, '='},  // double horizontal
    {0xB4, 0xDA, '+'},  // every corner, tee and cross
    {0xF8, 0xF8, ' '},  // degree sign: "88 F"
    {0x80, 0xFF, '?'},
};

char ascii_stand_in(unsigned char byte) {
    for (const AsciiStandIn& stand_in : ascii_stand_ins) {
        if (byte >= stand_in.first && byte <= stand_in.last) {
            return stand_in.ascii;
        }
    }
    return static_cast<char>(byte);
}

}  // namespace

std::string ascii_from_cp437(std::string_view cp437) {
    std::string out(cp437);
    for (char& c : out) {
        c = ascii_stand_in(static_cast<unsigned char>(c));
    }
    return out;
}

std::string utf8_from_cp437(std::string_view cp437) {
    return Conversion("UTF-8", "CP437").convert(cp437, [](std::string_view) {
        return std::size_t{1};
    });
}

std::string cp437_from_utf8(std::string_view utf8) {
    return Conversion("CP437", "UTF-8").convert(utf8, utf8_sequence_length);
}

std::array<std::string, 256> utf8_of_each_cp437_byte() {
    std::string every_byte(256, '\0');
    for (std::size_t byte = 0; byte < every_byte.size(); ++byte) {
        every_byte[byte] = static_cast<char>(byte);
    }
    const std::string utf8 = utf8_from_cp437(every_byte);
    // Each byte gave one character (or the one '?' of a byte iconv refused).
    std::array<std::string, 256> forms;
    std::string_view rest = utf8;
    for (std::string& form : forms) {
        const std::size_t length = rest.empty() ? 0 : utf8_sequence_length(rest);
        form = rest.substr(0, length);
        rest.remove_prefix(std::min(length, rest.size()));
    }
    return forms;
}

}  // namespace brelon::platform
