#include "door/caller_charset.h"

#include "platform/console.h"
#include "platform/text.h"

namespace brelon::door {

CallerCharset caller_charset_from(const platform::Environment& environment) {
    const auto value = environment.get("BRELON_CHARSET");
    if (!value) {
        return CallerCharset::cp437;
    }
    const bool utf8 = platform::same_in_any_ascii_case(*value, "utf-8") ||
                      platform::same_in_any_ascii_case(*value, "utf8");
    return utf8 ? CallerCharset::utf8 : CallerCharset::cp437;
}

std::string caller_text(std::string_view text, CallerCharset charset) {
    if (charset == CallerCharset::cp437) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 128) {
            out += c;
        } else {
            out += platform::cp437_glyph(byte);
        }
    }
    return out;
}

std::string_view new_page_text(CallerCharset charset) {
    return charset == CallerCharset::utf8 ? "\f\x1b[H\x1b[2J" : "\f";
}

}  // namespace brelon::door
