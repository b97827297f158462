#include "platform/keyboard.h"

#include <gtest/gtest.h>

namespace brelon::platform {
namespace {

std::string scan(int code) {
    return std::string{'\0', static_cast<char>(code)};
}

TEST(DecodeKey, SpecialKeysBecomeAZeroByteAndTheirScanCode) {
    struct Case {
        std::string_view bytes;
        std::string key;
    };
    const Case cases[] = {
        {"\x1b[A", scan(72)},
        {"\x1b[B", scan(80)},
        {"\x1b[C", scan(77)},
        {"\x1b[D", scan(75)},
        {"\x1bOA", scan(72)},
        {"\x1b[H", scan(71)},
        {"\x1b[1~", scan(71)},
        {"\x1b[F", scan(79)},
        {"\x1b[4~", scan(79)},
        {"\x1b[5~", scan(73)},
        {"\x1b[6~", scan(81)},
        {"\x1b[2~", scan(82)},
        {"\x1b[3~", scan(83)},
        {"\x1bOP", scan(59)},
        {"\x1bOS", scan(62)},
        {"\x1b[15~", scan(63)},
        {"\x1b[21~", scan(68)},
        {"\x1b[[A", scan(59)},
        {"a", "a"},
        {"\r", "\r"},
        {"\x03", "\x03"},
        {"\x7f", "\b"},
    };
    for (const Case& c : cases) {
        DecodedKey decoded = decode_key(c.bytes, true);
        EXPECT_EQ(decoded.key, c.key) << "bytes of length " << c.bytes.size();
        EXPECT_EQ(decoded.consumed, c.bytes.size());
    }
}

TEST(DecodeKey, EscapeAloneWaitsBrieflyThenIsTheEscKey) {
    EXPECT_TRUE(decode_key("\x1b", true).need_more);
    EXPECT_TRUE(decode_key("\x1b[", true).need_more);
    EXPECT_TRUE(decode_key("\x1b[1", true).need_more);
    DecodedKey alone = decode_key("\x1b", false);
    EXPECT_EQ(alone.key, "\x1b");
    EXPECT_EQ(alone.consumed, 1u);
    DecodedKey alt = decode_key("\x1bx", true);
    EXPECT_EQ(alt.key, "\x1b");
}

TEST(DecodeKey, UnknownControlSequencesAreDroppedWhole) {
    DecodedKey ctrl_up = decode_key("\x1b[1;5Arest", true);
    EXPECT_EQ(ctrl_up.key, "");
    EXPECT_EQ(ctrl_up.consumed, 6u);
}

}  // namespace
}  // namespace brelon::platform
