#include "platform/cp437_text.h"

#include <gtest/gtest.h>

#include <map>

namespace brelon::platform {
namespace {

TEST(Cp437Text, ConvertsEveryByteBothWays) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    EXPECT_EQ(cp437_from_utf8(utf8_from_cp437(all)), all);
    EXPECT_EQ(utf8_from_cp437("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
    EXPECT_EQ(cp437_from_utf8("a\u20acb\xff"
                              "c\xe2\x82"),
              "a?b?c?");
}

TEST(Cp437Text, EachByteHasTheFormItHasInAWholeText) {
    const std::array<std::string, 256> forms = utf8_of_each_cp437_byte();
    std::string all;
    std::string joined;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
        joined += forms[byte];
        EXPECT_EQ(forms[byte], utf8_from_cp437(std::string(1, static_cast<char>(byte)))) << byte;
    }
    EXPECT_EQ(joined, utf8_from_cp437(all));
    EXPECT_EQ(forms[0xF8], "\u00b0");
    EXPECT_EQ(forms['A'], "A");
}

// The ASCII stand-ins checked against what each byte draws in Unicode: the box-drawing block
// (U+2500 to U+257F) keeps its shape, the degree sign goes blank, the rest of the upper half
// becomes '?'; one byte in, one byte out, so no column moves.
TEST(Cp437Text, AsciiKeepsEveryFramesShapeAndEveryColumn) {
    const std::array<std::string, 256> glyphs = utf8_of_each_cp437_byte();
    const std::map<std::string, char> shapes = {
        {"\u2550", '='}, {"\u2500", '-'}, {"\u2502", '|'}, {"\u2551", '|'}, {"\u00b0", ' '}};
    std::string all;
    std::string expected;
    for (int byte = 0; byte < 256; ++byte) {
        all += static_cast<char>(byte);
        const std::string& glyph = glyphs[byte];
        // U+2500 to U+257F are E2 94 80 to E2 95 BF.
        const bool box =
            glyph.size() == 3 && glyph[0] == '\xE2' && (glyph[1] == '\x94' || glyph[1] == '\x95');
        if (byte < 128) {
            expected += static_cast<char>(byte);
        } else if (shapes.contains(glyph)) {
            expected += shapes.at(glyph);
        } else {
            expected += box ? '+' : '?';
        }
    }
    const std::string ascii = ascii_from_cp437(all);
    ASSERT_EQ(ascii.size(), all.size());
    for (int byte = 128; byte < 256; ++byte) {
        EXPECT_EQ(ascii[byte], expected[byte]) << "byte " << byte << " (" << glyphs[byte] << ")";
    }
    EXPECT_EQ(ascii.substr(0, 128), all.substr(0, 128)) << "controls and ASCII stay";
}

}  // namespace
}  // namespace brelon::platform
