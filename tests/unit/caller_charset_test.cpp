// Text for a code page 437 caller and for a UTF-8 caller.
#include "door/caller_charset.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace brelon::door {
namespace {

// A UTF-8 caller gets each high code page 437 byte as the Unicode character it draws, while the
// escape sequence, CR, LF and backspace pass through unchanged for all three charsets.
TEST(CallerCharset, Utf8CallersGetTheGlyphsControlsStayAsTheyAre) {
    // The literal is split before the F because a hex escape takes in every hex digit after it.
    const std::string text =
        "\xc9\xcd\xbb 88\xf8"
        "F \x1b[1;33m\r\n\b";
    EXPECT_EQ(caller_text(text, CallerCharset::cp437), text);
    EXPECT_EQ(caller_text(text, CallerCharset::utf8), "╔═╗ 88°F \x1b[1;33m\r\n\b");
    EXPECT_EQ(caller_text("\xb3\xfe\xff", CallerCharset::utf8), "│■\u00a0");
    EXPECT_EQ(caller_text(text, CallerCharset::ascii), "+=+ 88 F \x1b[1;33m\r\n\b");
}

TEST(CallerCharset, ChosenByTheEnvironment) {
    // The listed names match in either case, but us-ascii is no alias: it falls back to cp437 as
    // latin1 and the empty value do.
    const std::pair<const char*, CallerCharset> cases[] = {
        {"utf-8", CallerCharset::utf8},     {"UTF-8", CallerCharset::utf8},
        {"utf8", CallerCharset::utf8},      {"cp437", CallerCharset::cp437},
        {"latin1", CallerCharset::cp437},   {"", CallerCharset::cp437},
        {"ascii", CallerCharset::ascii},    {"ASCII", CallerCharset::ascii},
        {"us-ascii", CallerCharset::cp437},
    };
    for (auto [value, charset] : cases) {
        platform::MapEnvironment environment;
        environment.set("BRELON_CHARSET", value);
        EXPECT_EQ(caller_charset_from(environment), charset) << value;
    }
    EXPECT_EQ(caller_charset_from(platform::MapEnvironment{}), CallerCharset::cp437);
    EXPECT_EQ(new_page_text(CallerCharset::cp437), "\f");
    EXPECT_EQ(new_page_text(CallerCharset::utf8), "\f\x1b[H\x1b[2J");
    EXPECT_EQ(new_page_text(CallerCharset::ascii), "\f");
}

}  // namespace
}  // namespace brelon::door
