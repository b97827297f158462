/*
 * Pins the text helpers to byte rules: case changes touch only ASCII letters, trimming takes
 * spaces but not tabs, and bytes from 0x80 up pass through unchanged.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace brelon::platform {
namespace {

TEST(Text, CaseChangesOnlyTheAsciiLetters) {
    EXPECT_EQ(ascii_upper_cased("wxPort=2 \x84\xE1z@[`{"), "WXPORT=2 \x84\xE1Z@[`{");
    EXPECT_EQ(ascii_lower_cased("UTF-8 \x8E\xC9Z@[`{"), "utf-8 \x8E\xC9z@[`{");
    EXPECT_TRUE(same_in_any_ascii_case("door.SYS", "DOOR.sys"));
    EXPECT_FALSE(same_in_any_ascii_case("DOOR.SYS", "DOOR.SY"));
    EXPECT_FALSE(same_in_any_ascii_case("\x84", "\x8E"));  // a-umlaut and A-umlaut stay apart
    // These two differ only in bit 0x20, just as A and a do, so a comparison that merely masked
    // that bit would wrongly match them.
    EXPECT_FALSE(same_in_any_ascii_case("@", "`"));
}

TEST(Text, TrimmingTakesOnlyBlanksFromTheEnds) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"  Weather  ", "Weather"}, {"a b", "a b"}, {"   ", ""}, {"", ""}, {"\tx\t", "\tx\t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimmed_blanks(c.text), c.trimmed) << "'" << c.text << "'";
    }
}

TEST(Text, ControlBytesBecomeQuestionMarks) {
    using namespace std::string_view_literals;
    EXPECT_EQ(controls_as_question_marks("a\0\x1f \x7f\x80\xFF~"sv), "a?? ?\x80\xFF~");
}

}  // namespace
}  // namespace brelon::platform
