#include "readings/reply_fields.h"

#include <gtest/gtest.h>

#include "readings/station_readings.h"

namespace brelon::readings {
namespace {

TEST(CutField, CountsFromOneAndShortensPastTheEnd) {
    EXPECT_EQ(cut_field("H 085 06/15", 3, 6), "085 ");
    EXPECT_EQ(cut_field("H 08", 3, 6), "08");
    EXPECT_EQ(cut_field("H", 3, 6), "");
    EXPECT_EQ(cut_field("", 1, 1), "");
    EXPECT_EQ(cut_field_to_end("T072", 2), "072");
    EXPECT_EQ(cut_field_to_end("T", 2), "");
    EXPECT_EQ(cut_field_to_end("", 2), "");
}

// A station without the reading marks the whole reply; a field narrower than the mark would
// otherwise read as a number ("-327" of "TH-32768", "32" of "W-32768").
TEST(CutField, EveryFieldOfAReplyMarkedAsNoDataIsNoData) {
    for (std::string_view reply : {"TH-32768 07/14 13:02:45", "W-32768 225", "HR-32768"}) {
        EXPECT_TRUE(is_no_data(cut_field(reply, 3, 6))) << reply;
        EXPECT_TRUE(is_no_data(cut_field(reply, 2, 4))) << reply;
        EXPECT_TRUE(is_no_data(cut_field_to_end(reply, 9))) << reply;
    }
    EXPECT_EQ(cut_field("TH+091 07/14 13:02:45", 3, 6), "+091") << "a reply with its reading";
}

TEST(NumericValue, ReadsTheNumberAtTheStartAfterBlanks) {
    struct Case {
        std::string_view field;
        double value;
    };
    const Case cases[] = {
        {"072", 72}, {"  12.5x", 12.5},  {"+3", 3},  {"-005", -5}, {".5", 0.5},
        {"5.", 5},   {"abc", 0},         {"", 0},    {"-", 0},     {"+.", 0},
        {"1E3", 1},  {"12.34.5", 12.34}, {"1 2", 1}, {"22C", 22},  {"-32768", -32768},
        {"\t5", 0},  {"0995", 995},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(numeric_value(c.field), c.value) << "field '" << c.field << "'";
    }
    // Hundreds of digits neither crash nor wrap: too large saturates, too small is 0.
    EXPECT_GT(numeric_value(std::string(400, '9')), 1e300);
    EXPECT_EQ(numeric_value("." + std::string(400, '0') + "1"), 0);
}

TEST(NoData, IsTheMarkAnywhereInTheField) {
    EXPECT_TRUE(is_no_data("-32768"));
    EXPECT_TRUE(is_no_data(" -32768 F"));
    EXPECT_FALSE(is_no_data("32768"));
    EXPECT_FALSE(is_no_data("-3276"));
}

TEST(KeptReplyText, MakesEveryControlByteAQuestionMarkAndKeepsTheRest) {
    using namespace std::string_view_literals;
    EXPECT_EQ(kept_reply_text("T\x1b[2J\r\n\x7f\0"
                              "072\xF8"sv),
              "T?[2J????072\xF8");
}

}  // namespace
}  // namespace brelon::readings
