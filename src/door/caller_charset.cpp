/*
 * Maps charset names to the enum and converts text held in code page 437 to the caller's charset.
 * The environment lookup goes through the same name table as a direct request, but falls back to a
 * default where charset_named reports an unknown name.
 */
#include "door/caller_charset.h"

#include "platform/console.h"
#include "platform/cp437_text.h"
#include "platform/text.h"

namespace brelon::door {

namespace {

struct CharsetName {
    std::string_view name;
    CallerCharset charset;
};

constexpr CharsetName charset_names[] = {
    {"cp437", CallerCharset::cp437},
    {"utf-8", CallerCharset::utf8},
    {"utf8", CallerCharset::utf8},
    {"ascii", CallerCharset::ascii},
};

}  // namespace

std::optional<CallerCharset> charset_named(std::string_view name) {
    for (const CharsetName& entry : charset_names) {
        if (platform::same_in_any_ascii_case(name, entry.name)) {
            return entry.charset;
        }
    }
    return std::nullopt;
}

CallerCharset caller_charset_from(const platform::Environment& environment) {
    const auto value = environment.get("BRELON_CHARSET");
    return value ? charset_named(*value).value_or(CallerCharset::cp437) : CallerCharset::cp437;
}

std::string caller_text(std::string_view text, CallerCharset charset) {
    if (charset == CallerCharset::cp437) {
        return std::string(text);
    }
    if (charset == CallerCharset::ascii) {
        return platform::ascii_from_cp437(text);
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a byte such as 0xC4 would be negative and pass the test for ASCII.
        // As unsigned it is 196 and becomes its line glyph, three bytes in UTF-8, so the output
        // can outgrow the reserved size.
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
