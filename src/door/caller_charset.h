// The character set the caller's terminal reads: code page 437 byte for byte (the default, and
// what a BBS that converts for its callers wants), UTF-8 (BRELON_CHARSET=utf-8), where each
// printable code page 437 character goes out as its UTF-8 glyph, or seven-bit ASCII
// (BRELON_CHARSET=ascii), where the frames are drawn with = - | +. Bulletins use the same sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace brelon::door {

enum class CallerCharset { cp437, utf8, ascii };

// BRELON_CHARSET: "utf-8" or "utf8" (any case) is UTF-8, "ascii" (any case) ASCII; anything
// else, or unset, code page 437.
CallerCharset caller_charset_from(const platform::Environment& environment);

// A charset's name as BRELON_CHARSET and `brelon --charset` take it ("cp437", "utf-8", "utf8",
// "ascii", any case); nullopt for any other.
std::optional<CallerCharset> charset_named(std::string_view name);

// Text for the caller's line: unchanged in code page 437; in UTF-8 every byte from 128 up
// becomes its glyph, in ASCII its stand-in (platform::ascii_from_cp437); ASCII and the control
// bytes stay as they are.
std::string caller_text(std::string_view text, CallerCharset charset);

// What clears the caller's screen for a new page: a form feed, and in UTF-8 (a terminal that
// may not clear on a form feed) also ESC [ H ESC [ 2 J.
std::string_view new_page_text(CallerCharset charset);

}  // namespace brelon::door
