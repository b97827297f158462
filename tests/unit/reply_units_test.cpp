// The station's replies in US and in metric units: each quantity converted and written again
// in its command's form with its mark where the report finds it; what cannot be read so, left
// as the station sent it.
#include "readings/reply_units.h"

#include <gtest/gtest.h>

#include "readings/reply_forms.h"

namespace brelon::readings {
namespace {

struct Case {
    std::string_view command;
    std::string_view reply;
    std::string_view in_us;
    std::string_view in_metric;
};

const Case cases[] = {
    // A station speaking US units. Temperatures: the 32 degrees between the scales, minus
    // within the width, an extreme's time kept; with the mark an extreme or a change has two
    // digits, so the mark is inside characters 3-6 the report looks in.
    {"ATRTO", "T088", "T088", "T031C"},
    {"ATRTO", "T022", "T022", "T-06C"},
    {"ATRTO", "T-40", "T-40", "T-40C"},
    {"ATRTI", "T000", "T000", "T-18C"},
    {"ATRTOH", "TH+091 07/14 13:02:45", "TH+091 07/14 13:02:45", "TH+33C 07/14 13:02:45"},
    {"ATRTIL", "TL-013 01/02 05:10:00", "TL-013 01/02 05:10:00", "TL-25C 01/02 05:10:00"},
    {"ATRWCA", "WC020", "WC020", "WC-07C"},
    // Changes are differences: 9 F is 5 C, not -13 C.
    {"ATRTOR", "TR+009", "TR+009", "TR+05C"},
    {"ATRTOr", "Tr-010", "Tr-010", "Tr-06C"},
    {"ATRTIR", "TR+000", "TR+000", "TR+00C"},
    {"ATRTIr", "Tr+003", "Tr+003", "Tr+002C"},  // cut to the end: the form's three digits
    // Winds: km/h, the mark after the direction; 125 knots are 231.5 km/h, a half rounded up.
    {"ATRWA", "W008 225", "W008 225", "W013 225L"},
    {"ATRWAH", "W021 270 07/14 12:10:33", "W021 270 07/14 12:10:33", "W034 270L 07/14 12:10:33"},
    {"ATRWAL", "W000 000 07/14 03:05:00", "W000 000 07/14 03:05:00", "W000 000L 07/14 03:05:00"},
    {"ATRWG", "W125 230K", "W144 230", "W232 230L"},
    {"ATRWGH", "W032 265 07/14 12:12:07", "W032 265 07/14 12:12:07",  // 51.499 km/h
     "W051 265L 07/14 12:12:07"},
    // Rain in hundredths, the mark in place of the tag's last letter; 0.25 in is 0.635 cm.
    {"ATRR", "R1234", "R1234", "C3134"},
    {"ATRRR", "RR0025", "RR0025", "RC0064"},
    {"ATRRI", "RI0012", "RI0012", "RC0030"},

    // A station speaking metric units: to US units, and again in the converted form.
    {"ATRTO", "T031C", "T088", "T031C"},
    {"ATRTO", "T-05C", "T023", "T-05C"},
    {"ATRTOH", "TH+033C 07/14 13:02:45", "TH+091 07/14 13:02:45", "TH+33C 07/14 13:02:45"},
    {"ATRTOL", "TL-025C 07/14 05:51:20", "TL-013 07/14 05:51:20", "TL-25C 07/14 05:51:20"},
    {"ATRTOR", "TR+005C", "TR+009", "TR+05C"},
    {"ATRWCG", "WC-07C", "WC019", "WC-07C"},
    {"ATRWA", "W013 225L", "W008 225", "W013 225L"},
    {"ATRWGL", "W012 045K 07/14 03:40:00", "W014 045 07/14 03:40:00", "W022 045L 07/14 03:40:00"},
    {"ATRR", "R3134C", "R1234", "C3134"},
    {"ATRRR", "RR0127C", "RR0050", "RC0127"},

    // Pressure stays in inches of mercury; humidities, the clock, the date and the alert have
    // no units.
    {"ATRB", "B2999", "B2999", "B2999"},
    {"ATRBH", "BH1013M 07/14 06:12:40", "BH1013M 07/14 06:12:40", "BH1013M 07/14 06:12:40"},
    {"ATRHO", "H045", "H045", "H045"},
    {"ATRT", "13:45:02", "13:45:02", "13:45:02"},
    {"ATRA", "F", "F", "F"},

    // Values the converted form cannot hold: 99.99 in is 253.97 cm, 121 C needs three digits.
    {"ATRR", "R9999", "R9999", "R9999"},
    {"ATRTOH", "TH+250 07/14 13:02:45", "TH+250 07/14 13:02:45", "TH+250 07/14 13:02:45"},
    {"ATRTO", "T999C", "T999C", "T999C"},

    // The no-data mark, and replies without their form, are left as they are.
    {"ATRTO", "T-32768", "T-32768", "T-32768"},
    {"ATRTOH", "TH-32768", "TH-32768", "TH-32768"},
    {"ATRWA", "W-32768", "W-32768", "W-32768"},
    {"ATRR", "R-32768", "R-32768", "R-32768"},
    {"ATRTO", "", "", ""},
    {"ATRTO", "OK", "OK", "OK"},
    {"ATRTO", "T88", "T88", "T88"},
    {"ATRTOH", "TH33C 12/31 14:00:00", "TH33C 12/31 14:00:00", "TH33C 12/31 14:00:00"},
    {"ATRWAH", "W030 090KL 12/31 12:10:33", "W030 090KL 12/31 12:10:33",
     "W030 090KL 12/31 12:10:33"},
    {"ATRR", "C0254", "C0254", "C0254"},  // a converted form is no station's form
    {"ATRWA", "W008 225\x7f", "W008 225\x7f", "W008 225\x7f"},
    {"ATRTOX", "T088", "T088", "T088"},  // no command of the query
};

TEST(ReplyUnits, ConvertsEachReplyToEachSystemOrLeavesItAsSent) {
    for (const Case& c : cases) {
        EXPECT_EQ(reply_in_units(c.command, c.reply, UnitSystem::us), c.in_us)
            << c.command << " \"" << c.reply << "\" in US units";
        EXPECT_EQ(reply_in_units(c.command, c.reply, UnitSystem::metric), c.in_metric)
            << c.command << " \"" << c.reply << "\" in metric units";
        EXPECT_EQ(reply_in_units(c.command, c.reply, UnitSystem::as_sent), c.reply) << c.command;
    }
}

// A reply in US units is written in the station's own form (a metric one differs from it in
// the places of its marks).
TEST(ReplyUnits, ConvertedUsRepliesHaveTheStationsForm) {
    for (const Case& c : cases) {
        const ReplyForm* form = reply_form(c.command);
        if (form != nullptr && has_form(*form, c.reply)) {
            EXPECT_TRUE(has_form(*form, c.in_us)) << c.command << " \"" << c.in_us << "\"";
        }
    }
}

TEST(ReplyUnits, ConvertsEveryReplyOfTheReadingsAndKeepsTheStationDate) {
    StationReadings station;
    station.station_date = "07/14/95";
    station.replies = {{"ATRTO", "T088"}, {"ATRB", "B2999"}, {"ATRWA", "W008 225"}};
    const StationReadings metric = readings_in_units(station, UnitSystem::metric);
    EXPECT_EQ(metric.station_date, "07/14/95");
    EXPECT_EQ(metric.reply("ATRTO"), "T031C");
    EXPECT_EQ(metric.reply("ATRB"), "B2999");
    EXPECT_EQ(metric.reply("ATRWA"), "W013 225L");
    EXPECT_EQ(station.reply("ATRTO"), "T088") << "the station's own replies stay as they were";
}

// The heat-humidity index is looked up in degrees F whatever the station speaks.
TEST(ReplyUnits, ReadsATemperatureInDegreesFAndShowsDegreesInEachSystem) {
    EXPECT_EQ(fahrenheit_of("ATRTO", "T088"), 88.0);
    EXPECT_DOUBLE_EQ(*fahrenheit_of("ATRTI", "T031C"), 87.8);
    EXPECT_EQ(fahrenheit_of("ATRTO", "T-32768"), std::nullopt);
    EXPECT_EQ(fahrenheit_of("ATRTO", "T31C"), std::nullopt);
    EXPECT_EQ(fahrenheit_of("ATRHO", "H045"), std::nullopt);

    EXPECT_EQ(whole_degrees_in(91, UnitSystem::metric), 33);  // 32.8
    EXPECT_EQ(whole_degrees_in(20, UnitSystem::metric), -7);  // -6.7
    EXPECT_EQ(whole_degrees_in(91, UnitSystem::us), 91);
    EXPECT_EQ(temperature_mark(UnitSystem::metric), "C");
    EXPECT_EQ(temperature_mark(UnitSystem::us), "");
    EXPECT_EQ(temperature_mark(UnitSystem::as_sent), "");
}

}  // namespace
}  // namespace brelon::readings
