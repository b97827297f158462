/*
 * Runs the whole weather report against canned station replies and compares what reaches a
 * recording output with lines built here independently. Small helpers draw an empty 77-column
 * frame and overwrite it with text at fixed columns, so an expected row is a frame plus its labels
 * and values. A set of typical replies feeds most of the tests, which change a few replies and
 * check just the rows those changes touch. Other tests look at segment colours, unit conversion,
 * empty replies, and the pauses and stop answers that depend on how many lines have been printed.
 * Rows are numbered from 1 below the header box and the first heading, and the tests share that
 * numbering.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <utility>

#include "support/recording_output.h"

namespace brelon::report {
namespace {

using report::Colour;
using testing::RecordingOutput;
using EventKind = RecordingOutput::EventKind;

// --- Expected lines, written from the report's frames and templates ---

constexpr char bar = '\xB3';
// Kept apart from the unit letter on purpose: a hex escape takes in every hex digit that follows
// it, and both F and C are hex digits, so a single literal with the letter directly after the
// escape would be read as one oversized code.
const std::string deg = "\xF8";
// Built at start-up from the string above, which must stay defined first because objects in one
// source file are initialised in order of definition.
const std::string deg_f = deg + "F";
const std::string deg_c = deg + "C";

// Starts from 77 blanks and puts single codes at columns counted from 1, so column 77 is index 76.
// A column of 0 or above 77 would write outside the string. Each code is one byte, which is why
// string size and screen width are the same number throughout these tests.
std::string framed(std::initializer_list<std::pair<std::size_t, char>> codes) {
    std::string line(77, ' ');
    for (auto [column, code] : codes) {
        line[column - 1] = code;
    }
    return line;
}

// The left half has columns 3 to 38 for text and the right half 40 to 76, so the right side is one
// column wider. Text placed with at() has to stay within its half or it overwrites a bar.
std::string two_column() {
    return framed({{2, bar}, {39, bar}, {77, bar}});
}
// The same outer bars without the one at column 39, for the wind rows, whose texts run across the
// middle.
std::string one_column() {
    return framed({{2, bar}, {77, bar}});
}
// The left half stays open for a gauge reading while the right half is a horizontal line. Offset
// 39 with 37 characters fills columns 40 to 76, leaving the codes at 39 and 77 in place.
std::string left_column_with_rule() {
    std::string line = framed({{2, bar}, {39, '\xC6'}, {77, '\xB5'}});
    line.replace(39, 37, std::string(37, '\xCD'));
    return line;
}
// Fills columns 3 to 38 and 40 to 76 with the horizontal code and leaves the three junctions to
// the caller. Both replacements swap equal lengths, so the line keeps its 77 columns.
std::string rule(char column2, char column39, char column77) {
    std::string line = framed({{2, column2}, {39, column39}, {77, column77}});
    line.replace(2, 36, std::string(36, '\xCD'));
    line.replace(39, 37, std::string(37, '\xCD'));
    return line;
}
const std::string cross_rule = rule('\xC6', '\xD8', '\xB5');
const std::string split_top_rule = rule('\xD5', '\xD1', '\xB8');
const std::string split_bottom_rule = rule('\xD4', '\xCF', '\xBE');
// The full-width rules pass the horizontal code itself for column 39, so the line runs on without
// a junction where no middle bar meets it.
const std::string full_top_rule = rule('\xD5', '\xCD', '\xB8');
const std::string full_middle_rule = rule('\xC6', '\xCD', '\xB5');
const std::string full_bottom_rule = rule('\xD4', '\xCD', '\xBE');

// Overwrites rather than inserts: as many characters are removed as are put in, so later columns
// do not shift. Texts are applied in the order given, and a later one wins where they overlap. A
// text running past column 77 would make the line longer, and the comparison would then fail.
std::string at(std::string line, std::initializer_list<std::pair<std::size_t, std::string>> texts) {
    for (const auto& [column, text] : texts) {
        line.replace(column - 1, text.size(), text);
    }
    return line;
}

// A temperature row: label, outdoor value and unit, indoor value and unit.
std::string temperature(const std::string& label, const std::string& outdoor,
                        const std::string& indoor, const std::string& outdoor_unit = deg_f,
                        const std::string& indoor_unit = deg_f) {
    // Values are expected already padded to three characters: an outdoor value from column 29 ends
    // at 31, directly before its unit at 32, and an indoor one from 67 ends at 69 before the unit
    // at 70. The same label is written in both halves.
    return at(two_column(), {{8, label},
                             {29, outdoor},
                             {32, outdoor_unit},
                             {46, label},
                             {67, indoor},
                             {70, indoor_unit}});
}
std::string humidity(const std::string& label, const std::string& outdoor,
                     const std::string& indoor) {
    // The percent sign is joined to the padded value here, so " 45" becomes " 45%" and the sign
    // lands in column 32, where a temperature row has its unit.
    return at(two_column(), {{8, label}, {29, outdoor + "%"}, {46, label}, {67, indoor + "%"}});
}
// A full date such as "on 06/15 at 14:30:00" has 20 characters, so from column 8 it ends at 27,
// just before the value columns.
std::string dates(const std::string& outdoor, const std::string& indoor) {
    return at(two_column(), {{8, outdoor}, {46, indoor}});
}
// The speed is four characters wide, columns 43 to 46, and column 47 stays blank before the unit
// and direction in rest. A calm row uses the same layout with calm_mph as rest.
std::string wind_speed(const std::string& label, const std::string& speed,
                       const std::string& rest) {
    return at(one_column(), {{23, label}, {43, speed}, {48, rest}});
}
// A chill has three characters where a speed has four, so it starts one column later and both end
// at column 46.
std::string wind_chill(const std::string& label, const std::string& chill,
                       const std::string& unit = deg_f) {
    return at(one_column(), {{23, label}, {44, chill}, {48, unit}});
}
std::string wind_date(const std::string& when) {
    return at(one_column(), {{45, when}});
}

// What remains of a date when its digits are blank: the separators keep their places. The two
// blanks for the seconds are left off because the frame is already blank there.
const std::string empty_date = "on   /   at   :  :";
const std::string calm_mph = "mph  [ calm ]";
// Padded to 36 characters, as are the other alert texts, to fill columns 40 to 75 exactly.
// Dropping a blank at either end would shift the text or leave the field short.
const std::string no_alert = "     No Warnings or Alerts Now      ";

// --- The station's answers the report is built from ---

readings::StationReadings typical_readings() {
    // The leading letters and spacing differ between replies on purpose, for example "T072" beside
    // "H 085 06/15 14:30:00", since the report has to find value and date in each form. Tests get
    // their own copy and may overwrite entries freely.
    readings::StationReadings readings;
    readings.station_date = "07/14/95";
    readings.replies = {
        {"ATRT", "13:45:02"},
        {"ATRTO", "T072"},
        {"ATRTOH", "H 085 06/15 14:30:00"},
        {"ATRTOL", "L 061 06/15 05:10:00"},
        {"ATRTOR", "R +03"},
        {"ATRTOr", "r -01"},
        {"ATRTI", "T070"},
        {"ATRTIH", "H 074 06/15 16:00:00"},
        {"ATRTIL", "L 068 06/15 06:00:00"},
        {"ATRTIR", "R 000"},
        {"ATRTIr", "r +02"},
        {"ATRWA", "A012 270"},
        {"ATRWG", "G020 290"},
        {"ATRWAH", "A030 315 06/15 15:00:00"},
        {"ATRWGH", "G045 320 06/15 15:02:00"},
        {"ATRWAL", "A000 000 06/15 03:00:00"},
        {"ATRWGL", "G002 180 06/15 03:00:00"},
        {"ATRWCA", "C 065"},
        {"ATRWCG", "C 060"},
        {"ATRHO", "H45"},
        {"ATRHOH", "H 080 06/15 05:00:00"},
        {"ATRHOL", "L 030 06/15 15:00:00"},
        {"ATRHOR", "R +05"},
        {"ATRHOr", "r -02"},
        {"ATRHI", "H40"},
        {"ATRHIH", "H 050 06/15 08:00:00"},
        {"ATRHIL", "L 035 06/15 20:00:00"},
        {"ATRHIR", "R 000"},
        {"ATRHIr", "r +01"},
        {"ATRB", "B2992"},
        {"ATRBH", "H 3012 06/15 09:00:00"},
        {"ATRBL", "L 2975 06/15 18:00:00"},
        {"ATRBR", "R -012"},
        {"ATRBr", "r +005"},
        {"ATRR", "R0125"},
        {"ATRRR", "R 0010"},
        {"ATRRI", "I 0000"},
        {"ATRA", ""},
    };
    return readings;
}

// The lines a run printed; with no headers the box takes 4 lines, the heading the fifth.
constexpr std::size_t box_lines = 4;

// Takes the output by reference so that a test can set page length, answers or a stop request
// beforehand and inspect events afterwards. The default headers are three empty strings, and units
// stay as the station sent them unless a test asks otherwise.
std::vector<std::string> run(const readings::StationReadings& readings, RecordingOutput& out,
                             std::array<std::string, 3> headers = {},
                             readings::UnitSystem units = readings::UnitSystem::as_sent) {
    show_weather_report(out, headers, readings, units);
    // A non-fatal check is needed here, because the fatal ASSERT macros only compile in functions
    // returning void.
    EXPECT_TRUE(out.unfinished().segments.empty()) << "text left without a line end";
    return out.texts();
}

// Report line n (from 1) among the printed lines.
const std::string& report_line(const std::vector<std::string>& printed, std::size_t n) {
    static const std::string missing = "<not printed>";
    const std::size_t index = box_lines + n;
    return index < printed.size() ? printed[index] : missing;
}

// The expected rows for typical_readings(), keyed by row number. Values follow from the digits of
// the reply: "B2992" gives "29.92 in.", "R -012" gives "-0.12 in." and "R0125" gives "  1.25 in.".
// Wind degrees also get a compass name, so 290 shows WNW and 320 shows NW. A speed of zero prints
// the calm text in place of a direction. Changing a typical reply means changing its row here too.
std::map<std::size_t, std::string> typical_report() {
    return {
        {1, cross_rule},
        {2, temperature("Current Temperature:", " 72", " 70")},
        {3, temperature("Highest Temperature:", " 85", " 74")},
        {4, dates("on 06/15 at 14:30:00", "on 06/15 at 16:00:00")},
        {5, temperature("Lowest  Temperature:", " 61", " 68")},
        {6, dates("on 06/15 at 05:10:00", "on 06/15 at 06:00:00")},
        {7, temperature("Change Rate 24 hour:", " +3", "  0")},
        {8, temperature("Change Rate current:", " -1", " +2")},
        // 72 F at 45%: 72 + floor(0.5) + floor(6 x -3 / 5); 70 F at 40%: the entry itself.
        {9, temperature("Heat-Humidity Index:", " 68", " 66")},
        {10, split_bottom_rule},
        {11, full_top_rule},
        {12, at(one_column(), {{28, "WIND SPEED AND DIRECTION"}})},
        {13, full_middle_rule},
        {14, at(one_column(), {{11, "CURRENT:"}})},
        {15, wind_speed("Average Wind Speed:", "  12", "mph from 270" + deg + " W")},
        {16, wind_chill("Average Wind Chill:", " 65")},
        {17, wind_speed("Gusts   Wind Speed:", "  20", "mph from 290" + deg + " WNW")},
        {18, wind_chill("Gusts   Wind Chill:", " 60")},
        {19, at(one_column(), {{11, "24 HR PEAK:"}})},
        {20, wind_speed("Average Wind Speed:", "  30", "mph from 315" + deg + " NW")},
        {21, wind_date("on 06/15 at 15:00:00")},
        {22, wind_speed("Gusts   Wind Speed:", "  45", "mph from 320" + deg + " NW")},
        {23, wind_date("on 06/15 at 15:02:00")},
        {24, at(one_column(), {{11, "24 HR LULL:"}})},
        {25, wind_speed("Average Wind Speed:", "   0", calm_mph)},
        {26, wind_date("on 06/15 at 03:00:00")},
        {27, wind_speed("Gusts   Wind Speed:", "   2", "mph from 180" + deg + " S")},
        {28, wind_date("on 06/15 at 03:00:00")},
        {29, full_bottom_rule},
        {30, split_top_rule},
        {31, at(two_column(), {{12, "OUTDOOR HUMIDITY"}, {50, "INDOOR HUMIDITY"}})},
        {32, cross_rule},
        {33, humidity("Current Humidity:", " 45", " 40")},
        {34, humidity("Highest Humidity:", " 80", " 50")},
        {35, dates("on 06/15 at 05:00:00", "on 06/15 at 08:00:00")},
        {36, humidity("Lowest  Humidity:", " 30", " 35")},
        {37, dates("on 06/15 at 15:00:00", "on 06/15 at 20:00:00")},
        {38, humidity("Change Rate 24 Hour:", " +5", "  0")},
        {39, humidity("Change Rate Current:", " -2", " +1")},
        {40, split_bottom_rule},
        {41, split_top_rule},
        {42, at(two_column(), {{10, "BAROMETRIC PRESSURE"}, {51, "THE RAIN GAUGE"}})},
        {43, cross_rule},
        {44, at(two_column(), {{7, "Current Barometer:"},
                               {28, "29.92 in."},
                               {46, "Rainfall  Total:"},
                               {63, "  1.25 in."}})},
        {45, at(two_column(), {{7, "Highest Barometer:"},
                               {28, "30.12 in."},
                               {46, "24 Hour Rate/Hr:"},
                               {63, "  0.10 in."}})},
        {46, at(two_column(),
                {{7, "on 06/15 at 09:00:00"}, {46, "Instant Rate/Hr:"}, {63, "  0.00 in."}})},
        {47, at(left_column_with_rule(), {{7, "Lowest  Barometer:"}, {28, "29.75 in."}})},
        {48, at(two_column(), {{7, "on 06/15 at 18:00:00"}, {49, "WEATHER ALERT STATUS"}})},
        {49, at(left_column_with_rule(), {{7, "Change Rate 24 Hour:"}, {28, "-0.12 in."}})},
        {50, at(two_column(), {{7, "Change Rate Current:"}, {28, "+0.05 in."}, {40, no_alert}})},
        {51, split_bottom_rule},
    };
}

TEST(WeatherReport, PrintsTheBoxTheHeadingAndEveryFilledLine) {
    RecordingOutput out;
    const auto printed = run(typical_readings(), out);
    // Fatal, because the indexing below relies on it: 4 box lines, 1 heading and 51 rows make 56.
    ASSERT_EQ(printed.size(), box_lines + 1 + 51);
    EXPECT_EQ(printed[3].substr(0, 2), " \xD5");  // the box's bottom line starts the table
    EXPECT_EQ(printed[box_lines],
              at(two_column(), {{11, "OUTDOOR TEMPERATURE"}, {49, "INDOOR TEMPERATURE"}}));
    for (const auto& [n, expected] : typical_report()) {
        EXPECT_EQ(report_line(printed, n), expected) << "report line " << n;
    }
    // Starts at the box's bottom line, the first line as wide as the table; the three box lines
    // above it are not measured.
    for (std::size_t i = box_lines - 1; i < printed.size(); ++i) {
        EXPECT_EQ(printed[i].size(), 77u) << "printed line " << i + 1;
    }
}

// The segments of a line as (first column, colour), rebuilt from what was written.
std::vector<std::pair<std::size_t, Colour>> segment_starts(const RecordingOutput::Line& line) {
    std::vector<std::pair<std::size_t, Colour>> starts;
    std::size_t column = 1;
    for (const auto& segment : line.segments) {
        starts.emplace_back(column, segment.colour);
        column += segment.text.size();
    }
    return starts;
}

TEST(WeatherReport, WritesEachLineInTheSegmentsAndColoursOfItsStyle) {
    using Starts = std::vector<std::pair<std::size_t, Colour>>;
    constexpr Colour c = Colour::light_cyan;
    constexpr Colour y = Colour::yellow;
    constexpr Colour w = Colour::bright_white;
    // One colour layout and the rows that share it; the name is only for failure messages.
    struct StyleRows {
        const char* style;
        Starts starts;
        std::vector<std::size_t> rows;
    };
    // Starts mark where a segment begins, not where its first visible character stands: a wind
    // label segment starts at 8 although the label is at 23, and a gauge's rain value segment at
    // 64 although its padded text is placed from 63. In a gauge row with a rule, everything from
    // column 39 to the edge is a single cyan segment. The row lists together name each row from 1
    // to 51 once.
    const StyleRows styles[] = {
        {"rule", {{1, c}}, {1, 10, 11, 13, 29, 30, 32, 40, 41, 43, 51}},
        {"reading",
         {{1, c}, {8, y}, {28, w}, {39, c}, {46, y}, {66, w}, {77, c}},
         {2, 3, 4, 5, 6, 7, 8, 9, 33, 34, 35, 36, 37, 38, 39}},
        {"section title", {{1, c}, {4, w}, {74, c}}, {12, 14, 19, 24}},
        {"wind",
         {{1, c}, {8, y}, {42, w}, {77, c}},
         {15, 16, 17, 18, 20, 21, 22, 23, 25, 26, 27, 28}},
        {"heading", {{1, c}, {3, y}, {39, c}, {40, y}, {77, c}}, {31, 42, 48}},
        {"gauge", {{1, c}, {7, y}, {28, w}, {39, c}, {46, y}, {64, w}, {77, c}}, {44, 45, 46}},
        {"gauge with rule", {{1, c}, {7, y}, {28, w}, {39, c}}, {47, 49}},
        {"alert", {{1, c}, {7, y}, {28, w}, {39, c}, {40, y}, {76, c}}, {50}},
    };
    RecordingOutput out;
    run(typical_readings(), out);
    const auto& lines = out.lines();
    // Must stop the test on a mismatch, since the rows are read directly by index, up to index 55.
    ASSERT_EQ(lines.size(), box_lines + 1 + 51);
    EXPECT_EQ(segment_starts(lines[box_lines]),
              (Starts{{1, c}, {11, y}, {39, c}, {49, y}, {77, c}}));
    std::size_t rows_seen = 0;
    for (const StyleRows& style : styles) {
        for (std::size_t row : style.rows) {
            EXPECT_EQ(segment_starts(lines[box_lines + row]), style.starts)
                << style.style << " style, report line " << row;
            ++rows_seen;
        }
    }
    // Makes sure the table still accounts for as many rows as the report has; a new row needs an
    // entry in one of the styles.
    EXPECT_EQ(rows_seen, 51u);
    // The low barometer's date is in yellow on its heading row; values in bright white.
    EXPECT_EQ(lines[box_lines + 48].colour_at(10), y);
    EXPECT_EQ(lines[box_lines + 2].colour_at(29), w);
    // Column 57 is the first digit of the direction: "mph from " takes nine columns from 48.
    EXPECT_EQ(lines[box_lines + 15].colour_at(57), w);
}

// A few replies changed and the rows expected to show it. Rows that are not listed are not
// compared, so list the neighbours too when a change might reach them.
struct Variant {
    const char* name;
    std::vector<std::pair<std::string, std::string>> replies;  // over the typical ones
    std::vector<std::pair<std::size_t, std::string>> lines;
};

TEST(WeatherReport, ShowsNoDataUnitsCalmAndAlertsWhereTheRepliesSaySo) {
    // The value -32768 stands for no data and prints N/A, with or without a unit letter after it.
    // Each reply decides its own unit: K gives kts, L gives k/h and wins when both appear, M gives
    // mb and C on rain gives cm, while a row beside it keeps inches. Calm is decided by a zero
    // speed, so "A000 270 K" shows neither its direction nor its kts. A reply cut short, such as
    // "A0", leaves the date blank.
    const Variant variants[] = {
        {"no data",
         {{"ATRTO", "T-32768"},
          {"ATRTI", "T-32768F"},
          {"ATRTIr", "r -32768"},
          {"ATRHO", "H-32768"},
          {"ATRWCA", "C -32768"},
          {"ATRB", "B-32768"},
          {"ATRR", "R-32768"}},
         {{2, temperature("Current Temperature:", "N/A", "N/A")},
          {8, temperature("Change Rate current:", " -1", "N/A")},
          // Without the temperature or the humidity there is no index.
          {9, temperature("Heat-Humidity Index:", "N/A", "N/A")},
          {16, wind_chill("Average Wind Chill:", "N/A")},
          {33, humidity("Current Humidity:", "N/A", " 40")},
          {44, at(two_column(), {{7, "Current Barometer:"},
                                 {28, " N/A  in."},
                                 {46, "Rainfall  Total:"},
                                 {63, "  N/A  in."}})}}},
        {"Celsius on its own side only",
         {{"ATRTO", "T22C"},
          {"ATRTOH", "H 29C 06/15 14:30:00"},
          {"ATRTOL", "L 061 06/15 05:10:00 C"},  // a C outside the cut field counts not
          {"ATRTIr", "r +2C"},
          {"ATRWCA", "C 18C"}},
         {{2, temperature("Current Temperature:", " 22", " 70", deg_c, deg_f)},
          {3, temperature("Highest Temperature:", " 29", " 74", deg_c, deg_f)},
          {5, temperature("Lowest  Temperature:", " 61", " 68")},
          {8, temperature("Change Rate current:", " -1", " +2", deg_f, deg_c)},
          {9, temperature("Heat-Humidity Index:", " 60", " 66")},  // looked up as 22 F
          {16, wind_chill("Average Wind Chill:", " 18", deg_c)},
          {18, wind_chill("Gusts   Wind Chill:", " 60", deg_f)}}},  // "C 060": C not in the cut
        {"wind units",
         {{"ATRWA", "A012 270 K"},
          {"ATRWG", "G020 290 KL"},
          {"ATRWAH", "A030 315 06/15 15:00:00 L"}},
         {{15, wind_speed("Average Wind Speed:", "  12", "kts from 270" + deg + " W")},
          {17, wind_speed("Gusts   Wind Speed:", "  20", "k/h from 290" + deg + " WNW")},
          {20, wind_speed("Average Wind Speed:", "  30", "k/h from 315" + deg + " NW")},
          {21, wind_date("on 06/15 at 15:00:00")}}},
        {"calm",
         {{"ATRWA", "A000 270 K"}, {"ATRWG", ""}, {"ATRWAH", "A0"}},
         {{15, wind_speed("Average Wind Speed:", "   0", calm_mph)},
          {17, wind_speed("Gusts   Wind Speed:", "   0", calm_mph)},
          {20, wind_speed("Average Wind Speed:", "   0", calm_mph)},
          {21, wind_date(empty_date)}}},
        {"barometer in mb",
         {{"ATRB", "M1013"}, {"ATRBH", "H 1020 M 06/15 09:00:00"}, {"ATRBR", "M -012"}},
         {{44, at(two_column(), {{7, "Current Barometer:"},
                                 {28, "10.13 mb."},
                                 {46, "Rainfall  Total:"},
                                 {63, "  1.25 in."}})},
          {45, at(two_column(), {{7, "Highest Barometer:"},
                                 {28, "10.20 mb."},
                                 {46, "24 Hour Rate/Hr:"},
                                 {63, "  0.10 in."}})},
          {46, at(two_column(),
                  {{7, "on 06/15 at 09:00:00"}, {46, "Instant Rate/Hr:"}, {63, "  0.00 in."}})},
          {49, at(left_column_with_rule(), {{7, "Change Rate 24 Hour:"}, {28, "-0.12 mb."}})}}},
        {"rain in cm",
         {{"ATRR", "C0125"}, {"ATRRR", "C 0010"}},
         {{44, at(two_column(), {{7, "Current Barometer:"},
                                 {28, "29.92 in."},
                                 {46, "Rainfall  Total:"},
                                 {63, "  1.25 cm."}})},
          {45, at(two_column(), {{7, "Highest Barometer:"},
                                 {28, "30.12 in."},
                                 {46, "24 Hour Rate/Hr:"},
                                 {63, "  0.10 cm."}})},
          {46, at(two_column(),
                  {{7, "on 06/15 at 09:00:00"}, {46, "Instant Rate/Hr:"}, {63, "  0.00 in."}})}}},
    };
    for (const Variant& variant : variants) {
        // A fresh copy for each variant, so that one variant's replies do not carry over into the
        // next.
        readings::StationReadings readings = typical_readings();
        for (const auto& [command, reply] : variant.replies) {
            readings.replies[command] = reply;
        }
        RecordingOutput out;
        const auto printed = run(readings, out);
        for (const auto& [n, expected] : variant.lines) {
            EXPECT_EQ(report_line(printed, n), expected) << variant.name << ", report line " << n;
        }
    }
}

// The replies given, each outdoor one ("ATRTOH") also as its indoor twin ("ATRTIH").
readings::StationReadings outdoors_and_in(
    std::initializer_list<std::pair<std::string, std::string>> replies) {
    readings::StationReadings readings;
    for (const auto& [command, reply] : replies) {
        readings.replies[command] = reply;
        // The fifth character tells the sides apart, as in "ATRTOr" and "ATRTIr". The length test
        // comes first because "ATRB" and "ATRR" have only four characters. Wind commands such as
        // "ATRWA" have another letter there and get no twin.
        if (command.size() > 4 && command[4] == 'O') {
            std::string indoor = command;
            indoor[4] = 'I';
            readings.replies[indoor] = reply;
        }
    }
    return readings;
}

// Holds a whole station rather than changes to the typical one, because the stations differ in
// nearly every reply.
struct UnitsVariant {
    std::string name;
    readings::StationReadings station;
    readings::UnitSystem units;
    std::map<std::size_t, std::string> lines;
};

// The pressure is fixed at 29.99 in. because both stations send 2999 and the chosen unit system
// leaves the barometer in inches; only the rain side varies.
std::string gauge(const std::string& label, const std::string& rain_label,
                  const std::string& rain) {
    return at(two_column(), {{7, label}, {28, "29.99 in."}, {46, rain_label}, {63, rain}});
}

// Each unit a row shows is the mark the converted reply puts where the report looks: the
// degree rows, the wind's k/h, the rain's cm; the index is looked up in degrees F.
TEST(WeatherReport, ShowsTheStationsRepliesInTheChosenUnits) {
    // Values are chosen so that rounding shows. 88 F is 31.1 C and prints 31, and 8 mph is 12.9
    // k/h and prints 13. Rates of change scale by 5/9 without the 32 degree offset: +9 becomes +5,
    // and -10 becomes -5.6, printed as -6. Rain of 12.34 in. becomes 31.34 cm.
    const readings::StationReadings us_station = outdoors_and_in({
        {"ATRTO", "T088"},
        {"ATRTOH", "TH+091 07/14 13:02:45"},
        {"ATRTOL", "TL-013 07/14 05:51:20"},
        {"ATRTOR", "TR+009"},
        {"ATRTOr", "Tr-010"},
        {"ATRHO", "H045"},
        {"ATRWA", "W008 225"},
        {"ATRWCA", "WC020"},
        {"ATRB", "B2999"},
        {"ATRBH", "BH2999 07/14 06:12:40"},
        {"ATRR", "R1234"},
        {"ATRRR", "RR0025"},
    });
    // Nearly the same weather in metric form, but not an exact mirror, since these values are
    // already rounded: a chill of -7 C is 19.4 F and prints 19, where the US station sent 20.
    const readings::StationReadings metric_station = outdoors_and_in({
        {"ATRTO", "T031C"},
        {"ATRTOH", "TH+033C 07/14 13:02:45"},
        {"ATRTOL", "TL-025C 07/14 05:51:20"},
        {"ATRTOR", "TR+005C"},
        {"ATRTOr", "Tr-005C"},
        {"ATRHO", "H045"},
        {"ATRWA", "W013 225L"},
        {"ATRWCA", "WC-07C"},
        {"ATRB", "B2999"},
        {"ATRBH", "BH2999 07/14 06:12:40"},
        {"ATRR", "R3134C"},
        {"ATRRR", "RR0064C"},
    });
    // The as-sent case shows what conversion otherwise takes care of: "T031C" is marked C, but in
    // "TH+033C" the letter is not where the report looks, so 33 is shown with F. The index then
    // treats 31 as degrees F and gives 60, against 91 when the same reply is converted first.
    const UnitsVariant variants[] = {
        {"US station in metric units",
         us_station,
         readings::UnitSystem::metric,
         {{2, temperature("Current Temperature:", " 31", " 31", deg_c, deg_c)},
          {3, temperature("Highest Temperature:", " 33", " 33", deg_c, deg_c)},
          {5, temperature("Lowest  Temperature:", "-25", "-25", deg_c, deg_c)},
          {7, temperature("Change Rate 24 hour:", " +5", " +5", deg_c, deg_c)},
          {8, temperature("Change Rate current:", " -6", " -6", deg_c, deg_c)},
          // 88 F at 45%: 91 F, shown as 32.8 C.
          {9, temperature("Heat-Humidity Index:", " 33", " 33", deg_c, deg_c)},
          {15, wind_speed("Average Wind Speed:", "  13", "k/h from 225" + deg + " SW")},
          {16, wind_chill("Average Wind Chill:", " -7", deg_c)},
          {44, gauge("Current Barometer:", "Rainfall  Total:", " 31.34 cm.")},
          {45, gauge("Highest Barometer:", "24 Hour Rate/Hr:", "  0.64 cm.")}}},
        {"metric station in US units",
         metric_station,
         readings::UnitSystem::us,
         {{2, temperature("Current Temperature:", " 88", " 88")},
          {3, temperature("Highest Temperature:", " 91", " 91")},
          {5, temperature("Lowest  Temperature:", "-13", "-13")},
          {7, temperature("Change Rate 24 hour:", " +9", " +9")},
          {8, temperature("Change Rate current:", " -9", " -9")},
          {9, temperature("Heat-Humidity Index:", " 91", " 91")},  // 31 C is 87.8 F
          {15, wind_speed("Average Wind Speed:", "   8", "mph from 225" + deg + " SW")},
          {16, wind_chill("Average Wind Chill:", " 19")},
          {44, gauge("Current Barometer:", "Rainfall  Total:", " 12.34 in.")},
          {45, gauge("Highest Barometer:", "24 Hour Rate/Hr:", "  0.25 in.")}}},
        {"metric station as sent: its own marks, the index of 31 read as degrees F",
         metric_station,
         readings::UnitSystem::as_sent,
         {{2, temperature("Current Temperature:", " 31", " 31", deg_c, deg_c)},
          {3, temperature("Highest Temperature:", " 33", " 33")},
          {9, temperature("Heat-Humidity Index:", " 60", " 60")}}},
    };
    for (const UnitsVariant& variant : variants) {
        RecordingOutput out;
        const auto printed = run(variant.station, out, {}, variant.units);
        for (const auto& [n, expected] : variant.lines) {
            EXPECT_EQ(report_line(printed, n), expected) << variant.name << ", report line " << n;
        }
    }
}

// An absent reply reads as zero, which differs from the no-data value: the row shows 0 rather than
// N/A, the wind counts as calm, and the index is still looked up.
TEST(WeatherReport, ShowsEmptyRepliesAsZeroReadingsAndBlankDates) {
    readings::StationReadings readings;
    readings.station_date = "/";
    RecordingOutput out;
    const auto printed = run(readings, out);
    ASSERT_EQ(printed.size(), box_lines + 1 + 51);
    // A selection with at least one row from each kind of section. A zero gauge value prints as
    // "0." followed by blanks, not as "0.00", which is what the reply "I 0000" gives.
    const std::pair<std::size_t, std::string> expected[] = {
        {2, temperature("Current Temperature:", "  0", "  0")},
        {4, dates(empty_date, empty_date)},
        {8, temperature("Change Rate current:", "  0", "  0")},
        {9, temperature("Heat-Humidity Index:", " 65", " 65")},  // 0 F at 0%: row 1, column 1
        {15, wind_speed("Average Wind Speed:", "   0", calm_mph)},
        {16, wind_chill("Average Wind Chill:", "  0")},
        {21, wind_date(empty_date)},
        {33, humidity("Current Humidity:", "  0", "  0")},
        {44, at(two_column(), {{7, "Current Barometer:"},
                               {28, " 0.   in."},
                               {46, "Rainfall  Total:"},
                               {63, "  0.   in."}})},
        {48, at(two_column(), {{7, empty_date}, {49, "WEATHER ALERT STATUS"}})},
        {50, at(two_column(), {{7, "Change Rate Current:"}, {28, " 0.   in."}, {40, no_alert}})},
    };
    for (const auto& [n, line] : expected) {
        EXPECT_EQ(report_line(printed, n), line) << "report line " << n;
    }
}

// Three replies choose a text: F, W and a. The others show that the match is exact, because a
// different case, a trailing blank or an empty reply falls back to the no-alert text.
TEST(WeatherReport, ChoosesTheAlertByTheWholeReplyWithCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"F", "      FOG Conditions May Exist      "},
        {"W", "      WEATHER WARNING REPORTED      "},
        {"a", "       Possible Weather Alert       "},
        {"f", no_alert},
        {"F ", no_alert},
        {"A", no_alert},
        {"w", no_alert},
        {"", no_alert},
    };
    for (const auto& [reply, text] : cases) {
        readings::StationReadings readings = typical_readings();
        // Only the alert reply changes, so the barometer part of row 50 stays at +0.05 in. in all
        // the cases.
        readings.replies["ATRA"] = reply;
        RecordingOutput out;
        const auto printed = run(readings, out);
        EXPECT_EQ(report_line(printed, 50),
                  at(two_column(), {{7, "Change Rate Current:"}, {28, "+0.05 in."}, {40, text}}))
            << "ATRA reply '" << reply << "'";
    }
}

TEST(WeatherReport, PausesAfterTheTemperatureAndTheWindSections) {
    RecordingOutput out;
    out.request_stop();  // an S answered before the report does not cut it
    const auto printed = run(typical_readings(), out);
    EXPECT_EQ(printed.size(), box_lines + 1 + 51);
    // One clearing for the whole report: the earlier request is dropped at the start, and a stop
    // given later has to remain in force.
    EXPECT_EQ(out.stop_clears(), 1);
    using Event = RecordingOutput::Event;
    // Each event carries the number of lines printed before it. The pauses come after row 10 and
    // row 29, the bottom rules of the two sections, which is after 15 and 34 lines.
    EXPECT_EQ(out.events(), (std::vector<Event>{{EventKind::new_page, 0},
                                                {EventKind::prompt, box_lines + 1 + 10},
                                                {EventKind::prompt, box_lines + 1 + 29}}));
}

TEST(WeatherReport, ShowsBothPausesAlsoAfterNonStopWasChosen) {
    RecordingOutput out;
    // A page length of 8 prompts after the ninth line, one more than the length.
    out.set_page_length(8);
    out.answer_prompts("NN");  // non-stop at the first automatic prompt and the first pause
    const auto printed = run(typical_readings(), out);
    EXPECT_EQ(printed.size(), box_lines + 1 + 51);
    using Event = RecordingOutput::Event;
    EXPECT_EQ(out.events(), (std::vector<Event>{{EventKind::new_page, 0},
                                                {EventKind::automatic_prompt, 9},
                                                {EventKind::prompt, box_lines + 1 + 10},
                                                {EventKind::prompt, box_lines + 1 + 29},
                                                {EventKind::automatic_prompt, 34 + 9},
                                                {EventKind::automatic_prompt, 43 + 9}}));
}

TEST(WeatherReport, EndsAtTheLineOrPauseWhereTheCallerAnsweredStop) {
    struct Case {
        const char* name;
        std::size_t page_length;
        std::string answers;
        std::size_t lines_printed;
    };
    const Case cases[] = {
        {"S at the first pause", 0, "S", box_lines + 1 + 10},
        {"S at the second pause", 0, "CS", box_lines + 1 + 29},
        {"S at an automatic prompt in the box", 2, "S", 3},
        {"S at an automatic prompt in the heading", 4, "S", box_lines + 1},
        {"S at an automatic prompt mid-section", 10, "S", 11},
        {"S at an automatic prompt after a pause", 10, "CCS", box_lines + 1 + 10 + 11},
    };
    for (const Case& c : cases) {
        RecordingOutput out;
        out.set_page_length(c.page_length);
        out.answer_prompts(c.answers);
        const auto printed = run(typical_readings(), out);
        EXPECT_EQ(printed.size(), c.lines_printed) << c.name;
        // The request must still be set when the report returns, so that the caller can tell a
        // stopped report from a finished one.
        EXPECT_TRUE(out.stop_requested()) << c.name;
        // Guards the next line, since back() on an empty list is undefined.
        ASSERT_FALSE(out.events().empty()) << c.name;
        // The last thing recorded has to be the prompt that was answered with S, with no page
        // started after it.
        EXPECT_NE(out.events().back().kind, EventKind::new_page) << c.name;
    }
}

}  // namespace
}  // namespace brelon::report
