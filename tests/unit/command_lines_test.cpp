// Command lines gathered from received bytes, under both rules for an overlong line, and reply
// lines framed with either ending.
#include "station_protocol/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelon::station_protocol {
namespace {

constexpr std::string_view thrown_away = "<thrown away>";

std::vector<std::string> gathered(CommandLines& lines, std::string_view bytes) {
    std::vector<std::string> out;
    for (char byte : bytes) {
        switch (lines.take(byte)) {
            case Gathered::command:
                out.push_back(lines.command());
                break;
            case Gathered::discarded:
                out.emplace_back(thrown_away);
                break;
            case Gathered::nothing:
                break;
        }
    }
    return out;
}

struct Case {
    std::string bytes;
    std::vector<std::string> cut;      // with a bound of 8 bytes, an overlong line cut
    std::vector<std::string> discard;  // with the same bound, an overlong line thrown away
};

TEST(CommandLines, EndsAndBoundsTable) {
    const std::string t(thrown_away);
    const std::vector<Case> cases = {
        {"ATRT\r", {"ATRT"}, {"ATRT"}},
        {"ATRT\n", {"ATRT"}, {"ATRT"}},
        {"ATRT\r\nATRD\r\n", {"ATRT", "ATRD"}, {"ATRT", "ATRD"}},
        {"ATRT\n\rATRD\r", {"ATRT", "", "ATRD"}, {"ATRT", "", "ATRD"}},  // LF CR is two ends
        {"\r\r\n\n", {"", "", ""}, {"", "", ""}},
        {"ATRT", {}, {}},                            // not ended yet
        {"ATRTOxyz\r", {"ATRTOxyz"}, {"ATRTOxyz"}},  // exactly the bound
        {"ATRTOxyzW\r", {"ATRTOxyz"}, {t}},
        // Nothing of an overlong line's tail becomes a command, whatever its length.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\nATRB\r", {"ABCDEFGH", "ATRB"}, {t, "ATRB"}},
        {"ABCDEFGHIJ\nABCDEFGHIJ\rX\n", {"ABCDEFGH", "ABCDEFGH", "X"}, {t, t, "X"}},
    };
    for (const Case& c : cases) {
        CommandLines cut({8, Overlong::cut});
        CommandLines discard({8, Overlong::discard});
        EXPECT_EQ(gathered(cut, c.bytes), c.cut) << testing::PrintToString(c.bytes);
        EXPECT_EQ(gathered(discard, c.bytes), c.discard) << testing::PrintToString(c.bytes);
    }
}

TEST(CommandLines, ForgettingDropsAnOverlongLineBegun) {
    CommandLines lines({4, Overlong::discard});
    gathered(lines, "ATRTOOO");
    lines.forget();
    EXPECT_EQ(gathered(lines, "ATRD\r"), std::vector<std::string>{"ATRD"});
}

TEST(ReplyLines, FramedWithTheLineEnding) {
    EXPECT_EQ(framed("12:34:56", LineEnding::cr_lf), "12:34:56\r\n");
    EXPECT_EQ(framed("12:34:56", LineEnding::cr), "12:34:56\r");
    EXPECT_EQ(framed("", LineEnding::cr_lf), "\r\n");
}

}  // namespace
}  // namespace brelon::station_protocol
