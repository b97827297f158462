#include "platform/cp437_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brelon::platform
