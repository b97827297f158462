/*
 * Pins down, by tables of inputs and exact outputs, how reply fields become the fixed-width texts
 * of the report. The number formatter is checked alone first, then the sign, padding and no-data
 * rules of the field formatters. Splitting a reply into date and time, and naming a compass
 * sector, follow the same pattern. The tests share no state: each walks its own table and prints
 * the failing input, so a new rule usually needs just a new row.
 */
#include "report/fields.h"

#include <gtest/gtest.h>

namespace brelon::report {
namespace {

TEST(MagnitudeText, IsTheShortestPlainDecimalWithoutSign) {
    struct Case {
        double x;
        std::string_view text;
    };
    // The zero before the point goes when the whole part is zero (0.5 gives ".5"), yet zero itself
    // stays "0". Negative zero must not leak a sign.
    const Case cases[] = {
        {72, "72"},  {0.5, ".5"},   {2.5, "2.5"},   {-5, "5"},       {0, "0"},
        {-0.0, "0"}, {0.05, ".05"}, {1013, "1013"}, {72.50, "72.5"}, {100000, "100000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(magnitude_text(c.x), c.text) << c.x;
    }
    // Just the length is compared: the double nearest to 1e300 is not exactly that power of ten,
    // so its later digits are not zeros. A one and 300 more digits make 301.
    EXPECT_EQ(magnitude_text(1e300).size(), 301u);  // never an exponent
}

using Formatter = std::string (*)(std::string_view);

// The name stands beside the function pointer because a pointer printed in a failure message would
// not tell which formatter failed.
struct FormatCase {
    Formatter format;
    const char* name;
    std::string_view field;
    std::string_view result;
};

TEST(Formatters, GiveFixedWidthTextsWithTheirSignRulesAndNoDataForms) {
    // Text too long for its width loses characters on the left: "72.5" becomes " 72.5" with its
    // sign place, and the last three characters are "2.5". Pressure and rain take their decimals
    // from the field's text, not from its number, so "5" gives " 0.5" and not " 0.05", one
    // character short of the width. The field "-32768" means no data, and its N/A is padded to the
    // width of the column.
    const FormatCase cases[] = {
        // Levels: a blank or "-" in front, a third digit pushes the sign off.
        {format_level3, "level3", "072", " 72"},
        {format_level3, "level3", "+072", " 72"},
        {format_level3, "level3", "-005", " -5"},
        {format_level3, "level3", "105", "105"},
        {format_level3, "level3", "-105", "105"},
        {format_level3, "level3", "72.5", "2.5"},
        {format_level3, "level3", ".5", " .5"},
        {format_level3, "level3", "-32768", "N/A"},
        {format_level3, "level3", "-32768F", "N/A"},
        {format_level3, "level3", "", "  0"},
        {format_level3, "level3", "abc", "  0"},
        {format_level3, "level3", "x-y", " -0"},  // no number, but a minus
        // Changes: "+" for a rise, a blank for no change whatever the field says.
        {format_change3, "change3", "+03", " +3"},
        {format_change3, "change3", "5", " +5"},
        {format_change3, "change3", "+12", "+12"},
        {format_change3, "change3", "-12", "-12"},
        {format_change3, "change3", "000", "  0"},
        {format_change3, "change3", "-000", "  0"},
        {format_change3, "change3", "", "  0"},
        {format_change3, "change3", "-32768", "N/A"},
        // Speeds: no sign at all.
        {format_speed4, "speed4", "012", "  12"},
        {format_speed4, "speed4", "1234", "1234"},
        {format_speed4, "speed4", "12345", "2345"},
        {format_speed4, "speed4", "-12", "  12"},
        {format_speed4, "speed4", "000", "   0"},
        {format_speed4, "speed4", "", "   0"},
        {format_speed4, "speed4", "-32768", " N/A"},
        // Pressures: hundreds, a point, the field's own last two characters.
        {format_pressure5, "pressure5", "2992", "29.92"},
        {format_pressure5, "pressure5", "1013", "10.13"},
        {format_pressure5, "pressure5", "0995", " 9.95"},
        {format_pressure5, "pressure5", "-005", "-0.05"},
        {format_pressure5, "pressure5", "5", " 0.5"},
        {format_pressure5, "pressure5", "", " 0."},
        {format_pressure5, "pressure5", "-32768", " N/A "},
        {format_pressure_change5, "pressure_change5", "+005", "+0.05"},
        {format_pressure_change5, "pressure_change5", "005", "+0.05"},
        {format_pressure_change5, "pressure_change5", "-123", "-1.23"},
        {format_pressure_change5, "pressure_change5", "0000", " 0.00"},
        {format_pressure_change5, "pressure_change5", "-000", " 0.00"},
        {format_pressure_change5, "pressure_change5", "-32768", " N/A "},
        // Rain: three places for the whole part, no sign.
        {format_rain6, "rain6", "125", "  1.25"},
        {format_rain6, "rain6", "1234", " 12.34"},
        {format_rain6, "rain6", "123456", "234.56"},
        {format_rain6, "rain6", "-125", "  1.25"},
        {format_rain6, "rain6", "0000", "  0.00"},
        {format_rain6, "rain6", "5", "  0.5"},
        {format_rain6, "rain6", "-32768", "  N/A "},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(c.format(c.field), c.result) << c.name << " of '" << c.field << "'";
    }
}

TEST(SplitDateTime, TakesTheDateAroundTheFirstSlashAndTheTimeAfterIt) {
    struct Case {
        std::string_view reply;
        std::string_view date;
        std::string_view time;
    };
    // A date is the two characters on each side of the first slash, so a slash at place 1 or 2
    // leaves too little before it and gives the blank forms. The time is at most eight characters,
    // which cuts "/07" off "13:45:02/07"; a shorter one stays as it is.
    const Case cases[] = {
        {"06/15 13:45:02", "06/15", "13:45:02"},
        {"H 085 06/15 14:30:00", "06/15", "14:30:00"},
        {"06/15 13:45:02/07", "06/15", "13:45:02"},
        {"06/15 13:4", "06/15", "13:4"},
        {"06/15", "06/15", ""},
        {"06/1", "06/1", ""},
        {"/06/15 13:45:02", "  /  ", "  :  :  "},  // first "/" at 1
        {"6/15 13:45:02", "  /  ", "  :  :  "},    // first "/" at 2
        {"no date", "  /  ", "  :  :  "},
        {"", "  /  ", "  :  :  "},
        {"TH-32768 07/14 13:02:45", "  /  ", "  :  :  "},  // a reading the station has not
    };
    for (const Case& c : cases) {
        const DateTime when = split_date_time(c.reply);
        EXPECT_EQ(when.date, c.date) << "reply '" << c.reply << "'";
        EXPECT_EQ(when.time, c.time) << "reply '" << c.reply << "'";
    }
}

TEST(CompassPoint, NamesTheSectorOfTheRoundedDegrees) {
    struct Case {
        std::string_view field;
        std::string_view name;
    };
    // The rows sit on both sides of sector borders: 34 is still NNE, 35 is NE. Halves round to the
    // even neighbour, so 12.5 becomes 12 (N) but 13.5 becomes 14 (NNE). Names are padded to three
    // characters, and a negative or unreadable field counts as north.
    const Case cases[] = {
        {"012", "N  "},  {"013", "NNE"},   {"034", "NNE"},   {"035", "NE "},  {"056", "NE "},
        {"057", "ENE"},  {"079", "E  "},   {"101", "E  "},   {"102", "ESE"},  {"123", "ESE"},
        {"124", "SE "},  {"146", "SSE"},   {"168", "S  "},   {"191", "S  "},  {"192", "SSW"},
        {"214", "SW "},  {"236", "WSW"},   {"258", "W  "},   {"281", "W  "},  {"282", "WNW"},
        {"304", "NW "},  {"326", "NNW"},   {"347", "NNW"},   {"348", "N  "},  {"359", "N  "},
        {"-5", "N  "},   {"", "N  "},      {"abc", "N  "},   {"12.5", "N  "},  // 12.5 -> 12
        {"13.5", "NNE"}, {"347.5", "N  "}, {"346.5", "NNW"}, {"12.6", "NNE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compass_point(c.field), c.name) << "degrees '" << c.field << "'";
    }
}

}  // namespace
}  // namespace brelon::report
