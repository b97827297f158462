// The weather report end to end: the real door in a remote session against station-sim, the
// caller's bytes (code page 437) and the local console rendered by libvterm and checked row by
// row, column by column and by colour; the paging prompts with Continue, Stop and Nonstop.
#include <gtest/gtest.h>

#include <map>
#include <span>

#include "support/program_run.h"
#include "support/remote_door.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// ---- Expected rows, written out by hand ----

// One row as a terminal should show it: the text (UTF-8) and one colour letter per column:
// c light cyan, y yellow, w bright white, g green.
struct Row {
    // The full row with its padding. The text comparison drops trailing blanks, but the colour
    // comparison runs over the whole width, so padding still has to be present and of the right
    // length.
    std::string text;
    // Holds exactly width_of(text) letters, because it is compared as one string with what
    // colours_on_screen reads over that same width.
    std::string colours;
};

// Columns count from 1. A style has to start at column 1 and list its segments in ascending order:
// styled() adds no padding in front of the first one, and a segment that ended before it began
// would give a negative count that turns into a huge size.
struct Segment {
    int first;  // the segment runs up to the next one's first column
    char colour;
};
using Style = std::vector<Segment>;

// Counts code points by skipping UTF-8 continuation bytes (binary 10xxxxxx). The double line ═ is
// the three bytes E2 95 90, of which only E2 counts, so it is one column wide. This equals the
// screen width as long as no character is double-width or combining.
int width_of(std::string_view utf8) {
    int width = 0;
    for (char c : utf8) {
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
}

// Expands a style into one letter per column. For the 54-column title box row with segments at 1,
// 26 and 54 this gives 25 cyan, 28 white and 1 cyan letter, 54 in total.
Row styled(const Style& style, std::string text) {
    std::string colours;
    const int width = width_of(text);
    for (std::size_t i = 0; i < style.size(); ++i) {
        // A segment stops just before the next one starts; the last runs through the row's final
        // column, hence width + 1. A one-segment style on a 77-column row gives 78 - 1 = 77
        // letters.
        const int end = i + 1 < style.size() ? style[i + 1].first : width + 1;
        colours.append(static_cast<std::size_t>(end - style[i].first), style[i].colour);
    }
    return {std::move(text), colours};
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view unit, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += unit;
    }
    return out;
}

// The count must not be negative: the cast would turn it into an enormous length and the string
// constructor would throw.
std::string blanks(int count) {
    return std::string(static_cast<std::size_t>(count), ' ');
}

std::string dbl(int count) {
    return repeat("═", count);
}

// Columns 2, 39 and 77 of a rule, double lines in between.
std::string rule(std::string_view left, std::string_view middle, std::string_view right) {
    // The widths add up to the report's 77 columns: 1 blank, the left piece, 36 lines, the middle
    // piece, 37 lines, the right piece. Passing ═ as the middle piece makes the rule run through
    // unbroken, as the wind section needs.
    return " " + std::string(left) + dbl(36) + std::string(middle) + dbl(37) + std::string(right);
}

const Style all_cyan{{1, 'c'}};
// Labels start in columns 8 and 46, values in 28 and 66. The date lines share this style: "on
// 07/14 at 13:02:45" is 20 characters and fills columns 8 to 27, so the date stays yellow and the
// white part behind it is blank.
const Style reading_row{{1, 'c'}, {8, 'y'}, {28, 'w'}, {39, 'c'}, {46, 'y'}, {66, 'w'}, {77, 'c'}};
// Serves the wind section's title and its three subheadings. The white run covers the blanks
// around the text as well, and their colour is compared too.
const Style section_title_row{{1, 'c'}, {4, 'w'}, {74, 'c'}};
// The wind labels end in column 41 and the values start in 42. Unlike the temperature dates, the
// dates in this section stand to the right of column 42 and are therefore white.
const Style wind_row{{1, 'c'}, {8, 'y'}, {42, 'w'}, {77, 'c'}};
const Style heading_row{{1, 'c'}, {3, 'y'}, {39, 'c'}, {40, 'y'}, {77, 'c'}};
// The barometer labels start one column further left than the temperature labels, in column 7, and
// the rain values start in column 64 instead of 66.
const Style gauge_row{{1, 'c'}, {7, 'y'}, {28, 'w'}, {39, 'c'}, {46, 'y'}, {64, 'w'}, {77, 'c'}};
// For lines whose right half is a horizontal rule: from the divider in column 39 everything is
// cyan to the end.
const Style gauge_row_with_rule{{1, 'c'}, {7, 'y'}, {28, 'w'}, {39, 'c'}};
// Cyan begins in column 76 here, one column before the border. The blank in that column has a
// colour of its own on the screen, so moving the segment to 77 would make the comparison fail.
const Style alert_row{{1, 'c'}, {7, 'y'}, {28, 'w'}, {39, 'c'}, {40, 'y'}, {76, 'c'}};
const Style temperature_heading_row{{1, 'c'}, {11, 'y'}, {39, 'c'}, {49, 'y'}, {77, 'c'}};

const Style& style_of_line(int line) {
    static const std::map<int, const Style*> styles = [] {
        std::map<int, const Style*> out;
        // These are the horizontal rules; the list has to match the positions of the rule()
        // entries in template_lines.
        for (int line : {1, 10, 11, 13, 29, 30, 32, 40, 41, 43, 51}) {
            out[line] = &all_cyan;
        }
        for (int line = 2; line <= 9; ++line) {
            out[line] = &reading_row;
        }
        for (int line = 33; line <= 39; ++line) {
            out[line] = &reading_row;
        }
        for (int line : {12, 14, 19, 24}) {
            out[line] = &section_title_row;
        }
        // Values and dates of the current, peak and lull blocks; the gaps at 19 and 24 are the
        // subheadings set just above.
        for (int line : {15, 16, 17, 18, 20, 21, 22, 23, 25, 26, 27, 28}) {
            out[line] = &wind_row;
        }
        for (int line : {31, 42, 48}) {
            out[line] = &heading_row;
        }
        for (int line : {44, 45, 46}) {
            out[line] = &gauge_row;
        }
        out[47] = &gauge_row_with_rule;
        out[49] = &gauge_row_with_rule;
        out[50] = &alert_row;
        return out;
    }();
    return *styles.at(line);
}

// The 51 report lines before any field is filled.
const std::vector<std::string>& template_lines() {
    // Line n stands at index n - 1. The blanks inside a line are where the fields go, and a row
    // that a reply set doesn't list is expected exactly like this, as with the date lines of a
    // reading whose reply was empty. Spacing and capitals are part of the expectation, such as "24
    // hour" for temperature and "24 Hour" for humidity.
    static const std::vector<std::string> lines = {
        rule("╞", "╪", "╡"),  // 1
        " │     Current Temperature:    °F     │      Current Temperature:    °F     │",
        " │     Highest Temperature:    °F     │      Highest Temperature:    °F     │",
        " │     on   /   at   :  :             │      on   /   at   :  :             │",
        " │     Lowest  Temperature:    °F     │      Lowest  Temperature:    °F     │",
        " │     on   /   at   :  :             │      on   /   at   :  :             │",
        " │     Change Rate 24 hour:    °F     │      Change Rate 24 hour:    °F     │",
        " │     Change Rate current:    °F     │      Change Rate current:    °F     │",
        " │     Heat-Humidity Index:    °F     │      Heat-Humidity Index:    °F     │",
        rule("╘", "╧", "╛"),  // 10
        rule("╒", "═", "╕"),
        " │                         WIND SPEED AND DIRECTION                         │",
        rule("╞", "═", "╡"),
        " │        CURRENT:                                                          │",
        " │                    Average Wind Speed:      mph from    °                │",  // 15
        " │                    Average Wind Chill:      °F                           │",
        " │                    Gusts   Wind Speed:      mph from    °                │",
        " │                    Gusts   Wind Chill:      °F                           │",
        " │        24 HR PEAK:                                                       │",
        " │                    Average Wind Speed:      mph from    °                │",  // 20
        " │                                          on   /   at   :  :              │",
        " │                    Gusts   Wind Speed:      mph from    °                │",
        " │                                          on   /   at   :  :              │",
        " │        24 HR LULL:                                                       │",
        " │                    Average Wind Speed:      mph from    °                │",  // 25
        " │                                          on   /   at   :  :              │",
        " │                    Gusts   Wind Speed:      mph from    °                │",
        " │                                          on   /   at   :  :              │",
        rule("╘", "═", "╛"),
        rule("╒", "╤", "╕"),  // 30
        " │         OUTDOOR HUMIDITY           │          INDOOR HUMIDITY            │",
        rule("╞", "╪", "╡"),
        " │     Current Humidity:       %      │      Current Humidity:       %      │",
        " │     Highest Humidity:       %      │      Highest Humidity:       %      │",
        " │     on   /   at   :  :             │      on   /   at   :  :             │",  // 35
        " │     Lowest  Humidity:       %      │      Lowest  Humidity:       %      │",
        " │     on   /   at   :  :             │      on   /   at   :  :             │",
        " │     Change Rate 24 Hour:    %      │      Change Rate 24 Hour:    %      │",
        " │     Change Rate Current:    %      │      Change Rate Current:    %      │",
        rule("╘", "╧", "╛"),  // 40
        rule("╒", "╤", "╕"),
        " │       BAROMETRIC PRESSURE          │           THE RAIN GAUGE            │",
        rule("╞", "╪", "╡"),
        " │    Current Barometer:     .   in.  │      Rainfall  Total:    .   in.    │",
        " │    Highest Barometer:     .   in.  │      24 Hour Rate/Hr:    .   in.    │",  // 45
        " │    on   /   at   :  :              │      Instant Rate/Hr:    .   in.    │",
        " │    Lowest  Barometer:     .   in.  ╞" + dbl(37) + "╡",
        " │    on   /   at   :  :              │         WEATHER ALERT STATUS        │",
        " │    Change Rate 24 Hour:   .   in.  ╞" + dbl(37) + "╡",
        " │    Change Rate Current:   .   in.  │                                     │",  // 50
        rule("╘", "╧", "╛"),
    };
    return lines;
}

const Row temperature_heading =
    styled(temperature_heading_row,
           " │        OUTDOOR TEMPERATURE         │         INDOOR TEMPERATURE          │");

// The title box without header texts: 24 blanks in front, 28 columns inside.
std::vector<Row> plain_title_box(const std::string& date_and_time) {
    // The box sides are in columns 25 and 54, with the 28 white columns 26 to 53 between them.
    const Style centred{{1, 'c'}, {26, 'w'}, {54, 'c'}};
    // The date text must be exactly 28 columns wide, or the right side of the box shifts: "
    // 12/31/96" (9), 10 blanks and "21:05:59 " (9). The last row joins the box to the report
    // frame, with ╧ under the box sides in columns 25 and 54 and ╤ in column 39, where the divider
    // between the two halves starts.
    return {
        styled(all_cyan, blanks(24) + "╒" + dbl(28) + "╕"),
        styled(centred, blanks(24) + "│ CURRENT WEATHER CONDITIONS │"),
        styled(centred, blanks(24) + "│" + date_and_time + "│"),
        styled(all_cyan, " ╒" + dbl(22) + "╧" + dbl(13) + "╤" + dbl(14) + "╧" + dbl(22) + "╕"),
    };
}

// ---- Reply sets and the rows they fill ----

struct ReplySet {
    // Doubles as the name of the test instance, so it has to be unique and made of letters and
    // digits.
    const char* name;
    // Command and reply pairs handed to station-sim. Commands differ by letter case: ATRTOR is
    // shown as the 24 hour change and ATRTOr as the current one. Letters at the end of a reply
    // select the unit: "W012 045K" is expected as 12 kts and "W030 090KL" as 30 k/h. An empty
    // reply is allowed.
    std::vector<std::pair<std::string, std::string>> replies;  // every query command
    std::vector<std::string> config_lines;                     // added to BRELON.CFG
    // Four rows without header texts and five with one header. Code that counts rows has to use
    // its size and not a fixed number.
    std::vector<Row> title_box;
    std::map<int, std::string> filled;  // report line number: the whole line
};

// The configuration line puts blanks around this text while the expected header has it centred
// without them, so surrounding blanks must be dropped. The odd length tests which side gets the
// spare column: 1 blank + 31 characters + 2 blanks = 34.
const std::string valley = "Greenfield Valley Weather Watch";  // 31 characters

const ReplySet fahrenheit_set{
    "FahrenheitMphInchesFog",
    {{"ATRT", "13:45:02"},
     {"ATEC", "OK"},
     {"ATLC", "OK"},
     {"ATVD/", "OK"},
     {"ATVT:", "OK"},
     {"ATRD", "95/07/14"},
     {"ATRA", "F"},
     {"ATRB", "B2999"},
     {"ATRBH", "BH3012 07/14 06:12:40"},
     {"ATRBL", "BL2999 07/14 13:44:30"},
     {"ATRBR", "BR-004"},
     {"ATRBr", "Br+013"},
     {"ATRHO", "H045"},
     {"ATRHOH", "HH078 07/14 05:40:11"},
     {"ATRHOL", "HL044 07/14 13:21:08"},
     {"ATRHOR", "HR-03"},
     {"ATRHOr", "Hr+12"},
     {"ATRHI", "H038"},
     {"ATRHIH", "HH041 07/14 07:02:55"},
     {"ATRHIL", "HL036 07/14 12:58:30"},
     {"ATRHIR", "HR+00"},
     {"ATRHIr", "Hr-01"},
     {"ATRR", "R1234"},
     {"ATRRR", "RR0000"},
     {"ATRRI", "RI0012"},
     {"ATRTO", "T088"},
     {"ATRTOH", "TH+091 07/14 13:02:45"},
     {"ATRTOL", "TL+068 07/14 05:51:20"},
     {"ATRTOR", "TR+002"},
     {"ATRTOr", "Tr+011"},
     {"ATRTI", "T074"},
     {"ATRTIH", "TH+076 07/14 12:30:00"},
     {"ATRTIL", "TL+071 07/14 04:15:00"},
     {"ATRTIR", "TR-001"},
     {"ATRTIr", "Tr+003"},
     {"ATRWA", "W008 225"},
     {"ATRWAH", "W021 270 07/14 12:10:33"},
     {"ATRWAL", "W000 000 07/14 03:05:00"},
     {"ATRWCA", "WC088"},
     {"ATRWCG", "WC-05"},
     {"ATRWG", "W014 230"},
     {"ATRWGH", "W032 265 07/14 12:12:07"},
     {"ATRWGL", "W002 180 07/14 03:40:00"}},
    {"HEADER1=  " + valley + "  "},
    // A 31-character header: 21 blanks in front, 34 columns inside, the odd blank on the right.
    [] {
        // With 21 blanks in front the sides fall in columns 22 and 57, and the white part covers
        // the 34 columns 23 to 56.
        const Style centred{{1, 'c'}, {23, 'w'}, {57, 'c'}};
        // The date row also has to fill 34 columns: 9 + 15 + 10. In the last row the ╧ pieces move
        // out to columns 22 and 57 with the wider box, while ╤ stays in column 39 because the
        // report below doesn't move.
        return std::vector<Row>{
            styled(all_cyan, blanks(21) + "╒" + dbl(34) + "╕"),
            styled(centred, blanks(21) + "│    CURRENT WEATHER CONDITIONS    │"),
            styled(centred, blanks(21) + "│ " + valley + "  │"),
            styled(centred, blanks(21) + "│ 07/14/95" + blanks(15) + "13:45:02  │"),
            styled(all_cyan, " ╒" + dbl(19) + "╧" + dbl(16) + "╤" + dbl(17) + "╧" + dbl(19) + "╕"),
        };
    }(),
    {
        {2, " │     Current Temperature:  88°F     │      Current Temperature:  74°F     │"},
        {3, " │     Highest Temperature:  91°F     │      Highest Temperature:  76°F     │"},
        {4, " │     on 07/14 at 13:02:45           │      on 07/14 at 12:30:00           │"},
        {5, " │     Lowest  Temperature:  68°F     │      Lowest  Temperature:  71°F     │"},
        {6, " │     on 07/14 at 05:51:20           │      on 07/14 at 04:15:00           │"},
        {7, " │     Change Rate 24 hour:  +2°F     │      Change Rate 24 hour:  -1°F     │"},
        {8, " │     Change Rate current: +11°F     │      Change Rate current:  +3°F     │"},
        // 88 F at 45 %: 92 + 2 - 3; 74 F at 38 %: 72 + 0 - 2.
        {9, " │     Heat-Humidity Index:  91°F     │      Heat-Humidity Index:  70°F     │"},
        {15, " │                    Average Wind Speed:    8 mph from 225° SW             │"},
        {16, " │                    Average Wind Chill:   88 °F                           │"},
        {17, " │                    Gusts   Wind Speed:   14 mph from 230° SW             │"},
        {18, " │                    Gusts   Wind Chill:   -5 °F                           │"},
        {20, " │                    Average Wind Speed:   21 mph from 270° W              │"},
        {21, " │                                          on 07/14 at 12:10:33            │"},
        {22, " │                    Gusts   Wind Speed:   32 mph from 265° W              │"},
        {23, " │                                          on 07/14 at 12:12:07            │"},
        {25, " │                    Average Wind Speed:    0 mph  [ calm ]                │"},
        {26, " │                                          on 07/14 at 03:05:00            │"},
        {27, " │                    Gusts   Wind Speed:    2 mph from 180° S              │"},
        {28, " │                                          on 07/14 at 03:40:00            │"},
        {33, " │     Current Humidity:     45%      │      Current Humidity:     38%      │"},
        {34, " │     Highest Humidity:     78%      │      Highest Humidity:     41%      │"},
        {35, " │     on 07/14 at 05:40:11           │      on 07/14 at 07:02:55           │"},
        {36, " │     Lowest  Humidity:     44%      │      Lowest  Humidity:     36%      │"},
        {37, " │     on 07/14 at 13:21:08           │      on 07/14 at 12:58:30           │"},
        {38, " │     Change Rate 24 Hour:  -3%      │      Change Rate 24 Hour:   0%      │"},
        {39, " │     Change Rate Current: +12%      │      Change Rate Current:  -1%      │"},
        {44, " │    Current Barometer:   29.99 in.  │      Rainfall  Total:  12.34 in.    │"},
        {45, " │    Highest Barometer:   30.12 in.  │      24 Hour Rate/Hr:   0.00 in.    │"},
        {46, " │    on 07/14 at 06:12:40            │      Instant Rate/Hr:   0.12 in.    │"},
        {47, " │    Lowest  Barometer:   29.99 in.  ╞" + dbl(37) + "╡"},
        {48, " │    on 07/14 at 13:44:30            │         WEATHER ALERT STATUS        │"},
        {49, " │    Change Rate 24 Hour: -0.04 in.  ╞" + dbl(37) + "╡"},
        {50, " │    Change Rate Current: +0.13 in.  │      FOG Conditions May Exist       │"},
    },
};

// The same station shown in metric units (UNITS=metric): degrees C, k/h and cm in every row
// but the barometer's, which stays in inches of mercury; a calm wind in k/h too.
const ReplySet metric_set = [] {
    // Starting from a copy keeps the station's replies and the header line identical, so any
    // difference in the output comes from the UNITS setting. The source set must be defined
    // earlier in this file, since both are initialised in order of definition.
    ReplySet set = fahrenheit_set;
    set.name = "FahrenheitStationInMetricUnits";
    set.config_lines.push_back("UNITS=metric");
    // Worked values: 88°F is 31.1 and shows 31°C; -5°F is -20.6 and shows -21. A change is scaled
    // without the offset of 32, so +11°F becomes +6°C and -1°F becomes -1°C. 14 mph is 22.5 k/h
    // and shows 23; 32 mph is 51.499 and shows 51. 12.34 in. of rain is 31.34 cm.
    const std::map<int, std::string> converted = {
        {2, " │     Current Temperature:  31°C     │      Current Temperature:  23°C     │"},
        {3, " │     Highest Temperature:  33°C     │      Highest Temperature:  24°C     │"},
        {5, " │     Lowest  Temperature:  20°C     │      Lowest  Temperature:  22°C     │"},
        {7, " │     Change Rate 24 hour:  +1°C     │      Change Rate 24 hour:  -1°C     │"},
        {8, " │     Change Rate current:  +6°C     │      Change Rate current:  +2°C     │"},
        // 91 F and 70 F, looked up in degrees F as the station sent them.
        {9, " │     Heat-Humidity Index:  33°C     │      Heat-Humidity Index:  21°C     │"},
        {15, " │                    Average Wind Speed:   13 k/h from 225° SW             │"},
        {16, " │                    Average Wind Chill:   31 °C                           │"},
        {17, " │                    Gusts   Wind Speed:   23 k/h from 230° SW             │"},
        {18, " │                    Gusts   Wind Chill:  -21 °C                           │"},
        {20, " │                    Average Wind Speed:   34 k/h from 270° W              │"},
        {22, " │                    Gusts   Wind Speed:   51 k/h from 265° W              │"},
        {25, " │                    Average Wind Speed:    0 k/h  [ calm ]                │"},
        {27, " │                    Gusts   Wind Speed:    3 k/h from 180° S              │"},
        {44, " │    Current Barometer:   29.99 in.  │      Rainfall  Total:  31.34 cm.    │"},
        {45, " │    Highest Barometer:   30.12 in.  │      24 Hour Rate/Hr:   0.00 cm.    │"},
        {46, " │    on 07/14 at 06:12:40            │      Instant Rate/Hr:   0.30 cm.    │"},
    };
    // Replaces whole lines. The dates, humidity, and the barometer lines not in the list keep the
    // Fahrenheit set's text, because units do not affect them.
    for (const auto& [line, text] : converted) {
        set.filled[line] = text;
    }
    return set;
}();

// Outdoor in Celsius (the indoor side stays Fahrenheit), wind in knots and in k/h, the
// barometer in millibars, two rain readings in centimetres.
const ReplySet celsius_set{
    "CelsiusKnotsKmhMillibarsCentimetresWarning",
    {{"ATRT", "21:05:59"},
     {"ATEC", "OK"},
     {"ATLC", "OK"},
     {"ATVD/", "OK"},
     {"ATVT:", "OK"},
     {"ATRD", "96/12/31"},
     {"ATRA", "W"},
     {"ATRB", "M1013"},
     {"ATRBH", "BH1022M 12/31 06:12:40"},
     {"ATRBL", "BL0998M 12/31 13:44:30"},
     {"ATRBR", "BR+024M"},
     {"ATRBr", "Br-003M"},
     {"ATRHO", "H090"},
     {"ATRHOH", "HH095 12/31 04:00:00"},
     {"ATRHOL", "HL060 12/31 15:00:00"},
     {"ATRHOR", "HR+05"},
     {"ATRHOr", "Hr-02"},
     {"ATRHI", "H055"},
     {"ATRHIH", "HH061 12/31 08:00:00"},
     {"ATRHIL", "HL050 12/31 16:00:00"},
     {"ATRHIR", "HR-04"},
     {"ATRHIr", "Hr+01"},
     {"ATRR", "C0254"},
     {"ATRRR", "RC0127"},
     {"ATRRI", "RI0000"},
     {"ATRTO", "T31C"},
     {"ATRTOH", "TH33C 12/31 14:00:00"},
     {"ATRTOL", "TL-2C 12/31 06:30:00"},
     {"ATRTOR", "TR+2C"},
     {"ATRTOr", "Tr-1C"},
     {"ATRTI", "T101"},
     {"ATRTIH", "TH+104 12/31 15:10:00"},
     {"ATRTIL", "TL+099 12/31 05:00:00"},
     {"ATRTIR", "TR+000"},
     {"ATRTIr", "Tr-10"},
     {"ATRWA", "W012 045K"},
     {"ATRWAH", "W030 090KL 12/31 12:10:33"},
     {"ATRWAL", "W000 000K 12/31 03:05:00"},
     {"ATRWCA", "WC-1C"},
     {"ATRWCG", "WC05C"},
     {"ATRWG", "W020 050K"},
     {"ATRWGH", "W045 100L 12/31 12:12:07"},
     {"ATRWGL", "W003 348K 12/31 03:40:00"}},
    {},
    plain_title_box(" 12/31/96" + blanks(10) + "21:05:59 "),
    {
        {2, " │     Current Temperature:  31°C     │      Current Temperature: 101°F     │"},
        {3, " │     Highest Temperature:  33°C     │      Highest Temperature: 104°F     │"},
        {4, " │     on 12/31 at 14:00:00           │      on 12/31 at 15:10:00           │"},
        {5, " │     Lowest  Temperature:  -2°C     │      Lowest  Temperature:  99°F     │"},
        {6, " │     on 12/31 at 06:30:00           │      on 12/31 at 05:00:00           │"},
        {7, " │     Change Rate 24 hour:  +2°C     │      Change Rate 24 hour:   0°F     │"},
        {8, " │     Change Rate current:  -1°C     │      Change Rate current: -10°F     │"},
        // 31 looked up as if Fahrenheit at 90 %: 65; 101 F at 55 %: 134 + 7 - 12.
        {9, " │     Heat-Humidity Index:  65°F     │      Heat-Humidity Index: 129°F     │"},
        {15, " │                    Average Wind Speed:   12 kts from 045° NE             │"},
        {16, " │                    Average Wind Chill:   -1 °C                           │"},
        {17, " │                    Gusts   Wind Speed:   20 kts from 050° NE             │"},
        {18, " │                    Gusts   Wind Chill:    5 °C                           │"},
        {20, " │                    Average Wind Speed:   30 k/h from 090° E              │"},
        {21, " │                                          on 12/31 at 12:10:33            │"},
        {22, " │                    Gusts   Wind Speed:   45 k/h from 100° E              │"},
        {23, " │                                          on 12/31 at 12:12:07            │"},
        {25, " │                    Average Wind Speed:    0 mph  [ calm ]                │"},
        {26, " │                                          on 12/31 at 03:05:00            │"},
        {27, " │                    Gusts   Wind Speed:    3 kts from 348° N              │"},
        {28, " │                                          on 12/31 at 03:40:00            │"},
        {33, " │     Current Humidity:     90%      │      Current Humidity:     55%      │"},
        {34, " │     Highest Humidity:     95%      │      Highest Humidity:     61%      │"},
        {35, " │     on 12/31 at 04:00:00           │      on 12/31 at 08:00:00           │"},
        {36, " │     Lowest  Humidity:     60%      │      Lowest  Humidity:     50%      │"},
        {37, " │     on 12/31 at 15:00:00           │      on 12/31 at 16:00:00           │"},
        {38, " │     Change Rate 24 Hour:  +5%      │      Change Rate 24 Hour:  -4%      │"},
        {39, " │     Change Rate Current:  -2%      │      Change Rate Current:  +1%      │"},
        {44, " │    Current Barometer:   10.13 mb.  │      Rainfall  Total:   2.54 cm.    │"},
        {45, " │    Highest Barometer:   10.22 mb.  │      24 Hour Rate/Hr:   1.27 cm.    │"},
        {46, " │    on 12/31 at 06:12:40            │      Instant Rate/Hr:   0.00 in.    │"},
        {47, " │    Lowest  Barometer:    9.98 mb.  ╞" + dbl(37) + "╡"},
        {48, " │    on 12/31 at 13:44:30            │         WEATHER ALERT STATUS        │"},
        {49, " │    Change Rate 24 Hour: +0.24 mb.  ╞" + dbl(37) + "╡"},
        {50, " │    Change Rate Current: -0.03 mb.  │      WEATHER WARNING REPORTED       │"},
    },
};

// No-data readings (only fields cut to the reply's end can hold the whole marker), empty and
// short replies, calm winds, a temperature above the table.
const ReplySet no_data_set{
    "NoDataShortRepliesCalmPossibleAlert",
    {{"ATRT", "06:00:00"},
     {"ATEC", "OK"},
     {"ATLC", "OK"},
     {"ATVD/", "OK"},
     {"ATVT:", "OK"},
     {"ATRD", "97/01/02"},
     {"ATRA", "a"},
     {"ATRB", "B-32768"},
     {"ATRBH", ""},
     {"ATRBL", "BL2988 01/02 13:44:30"},
     {"ATRBR", "BR0000"},
     {"ATRBr", "Br+100"},
     {"ATRHO", "H050"},
     {"ATRHOH", "HH100 01/02 05:40:11"},
     {"ATRHOL", "HL007 01/02 13:21:08"},
     {"ATRHOR", "HR+00"},
     {"ATRHOr", "Hr+07"},
     {"ATRHI", "H-32768"},
     {"ATRHIH", "HH041 01/02 07:02:55"},
     {"ATRHIL", "HL036 01/02 12:58:30"},
     {"ATRHIR", "HR+00"},
     {"ATRHIr", "Hr-01"},
     {"ATRR", "R-32768"},
     {"ATRRR", "RR-32768"},
     {"ATRRI", "RI5"},
     {"ATRTO", "T-32768"},
     {"ATRTOH", "TH+045 01/02 00:10:00"},
     {"ATRTOL", "TL-12 01/02 05:10:00"},
     {"ATRTOR", "TR-010"},
     {"ATRTOr", "Tr+000"},
     {"ATRTI", "T123"},
     {"ATRTIH", "TH+125 01/02 14:00:00"},
     {"ATRTIL", "TL+120 01/02 04:00:00"},
     {"ATRTIR", "TR+003"},
     {"ATRTIr", "Tr-32768"},
     {"ATRWA", "W015 200L"},
     {"ATRWAH", ""},
     {"ATRWAL", "W005 012L 01/02 03:05:00"},
     {"ATRWCA", "WC-32768"},
     {"ATRWCG", ""},
     {"ATRWG", "W000 000"},
     {"ATRWGH", "W7"},
     {"ATRWGL", "W010 013K 01/02 03:40:00"}},
    {},
    plain_title_box(" 01/02/97" + blanks(10) + "06:00:00 "),
    {
        {2, " │     Current Temperature: N/A°F     │      Current Temperature: 123°F     │"},
        {3, " │     Highest Temperature:  45°F     │      Highest Temperature: 125°F     │"},
        {4, " │     on 01/02 at 00:10:00           │      on 01/02 at 14:00:00           │"},
        {5, " │     Lowest  Temperature: -12°F     │      Lowest  Temperature: 120°F     │"},
        {6, " │     on 01/02 at 05:10:00           │      on 01/02 at 04:00:00           │"},
        {7, " │     Change Rate 24 hour: -10°F     │      Change Rate 24 hour:  +3°F     │"},
        {8, " │     Change Rate current:   0°F     │      Change Rate current: N/A°F     │"},
        // A no-data temperature or humidity leaves no index to show.
        {9, " │     Heat-Humidity Index: N/A°F     │      Heat-Humidity Index: N/A°F     │"},
        {15, " │                    Average Wind Speed:   15 k/h from 200° SSW            │"},
        {16, " │                    Average Wind Chill:  N/A °F                           │"},
        {17, " │                    Gusts   Wind Speed:    0 mph  [ calm ]                │"},
        {18, " │                    Gusts   Wind Chill:    0 °F                           │"},
        {20, " │                    Average Wind Speed:    0 mph  [ calm ]                │"},
        {22, " │                    Gusts   Wind Speed:    7 mph from    ° N              │"},
        {25, " │                    Average Wind Speed:    5 k/h from 012° N              │"},
        {26, " │                                          on 01/02 at 03:05:00            │"},
        {27, " │                    Gusts   Wind Speed:   10 kts from 013° NNE            │"},
        {28, " │                                          on 01/02 at 03:40:00            │"},
        {33, " │     Current Humidity:     50%      │      Current Humidity:    N/A%      │"},
        {34, " │     Highest Humidity:    100%      │      Highest Humidity:     41%      │"},
        {35, " │     on 01/02 at 05:40:11           │      on 01/02 at 07:02:55           │"},
        {36, " │     Lowest  Humidity:      7%      │      Lowest  Humidity:     36%      │"},
        {37, " │     on 01/02 at 13:21:08           │      on 01/02 at 12:58:30           │"},
        {38, " │     Change Rate 24 Hour:   0%      │      Change Rate 24 Hour:   0%      │"},
        {39, " │     Change Rate Current:  +7%      │      Change Rate Current:  -1%      │"},
        {44, " │    Current Barometer:    N/A  in.  │      Rainfall  Total:   N/A  in.    │"},
        {45, " │    Highest Barometer:    0.   in.  │      24 Hour Rate/Hr:   N/A  in.    │"},
        {46, " │    on   /   at   :  :              │      Instant Rate/Hr:   0.5  in.    │"},
        {47, " │    Lowest  Barometer:   29.88 in.  ╞" + dbl(37) + "╡"},
        {48, " │    on 01/02 at 13:44:30            │         WEATHER ALERT STATUS        │"},
        {49, " │    Change Rate 24 Hour:  0.00 in.  ╞" + dbl(37) + "╡"},
        {50, " │    Change Rate Current: +1.00 in.  │       Possible Weather Alert        │"},
    },
};

// A station that answers every command with an empty line; "F " is not the fog letter.
const ReplySet empty_set{
    "EveryReplyEmptyNoWarnings",
    [] {
        // Built from query_commands() instead of being spelled out, so the set follows that list
        // without editing. The expected rows show what an empty reply must lead to: whole-number
        // readings become 0, decimal fields show "0." without digits, winds are calm and dates
        // stay blank.
        std::vector<std::pair<std::string, std::string>> replies;
        for (const std::string& command : query_commands()) {
            replies.emplace_back(command, command == "ATRA" ? "F " : "");
        }
        return replies;
    }(),
    {},
    plain_title_box(blanks(8) + "/" + blanks(19)),
    {
        {2, " │     Current Temperature:   0°F     │      Current Temperature:   0°F     │"},
        {3, " │     Highest Temperature:   0°F     │      Highest Temperature:   0°F     │"},
        {5, " │     Lowest  Temperature:   0°F     │      Lowest  Temperature:   0°F     │"},
        {7, " │     Change Rate 24 hour:   0°F     │      Change Rate 24 hour:   0°F     │"},
        {8, " │     Change Rate current:   0°F     │      Change Rate current:   0°F     │"},
        {9, " │     Heat-Humidity Index:  65°F     │      Heat-Humidity Index:  65°F     │"},
        {15, " │                    Average Wind Speed:    0 mph  [ calm ]                │"},
        {16, " │                    Average Wind Chill:    0 °F                           │"},
        {17, " │                    Gusts   Wind Speed:    0 mph  [ calm ]                │"},
        {18, " │                    Gusts   Wind Chill:    0 °F                           │"},
        {20, " │                    Average Wind Speed:    0 mph  [ calm ]                │"},
        {22, " │                    Gusts   Wind Speed:    0 mph  [ calm ]                │"},
        {25, " │                    Average Wind Speed:    0 mph  [ calm ]                │"},
        {27, " │                    Gusts   Wind Speed:    0 mph  [ calm ]                │"},
        {33, " │     Current Humidity:      0%      │      Current Humidity:      0%      │"},
        {34, " │     Highest Humidity:      0%      │      Highest Humidity:      0%      │"},
        {36, " │     Lowest  Humidity:      0%      │      Lowest  Humidity:      0%      │"},
        {38, " │     Change Rate 24 Hour:   0%      │      Change Rate 24 Hour:   0%      │"},
        {39, " │     Change Rate Current:   0%      │      Change Rate Current:   0%      │"},
        {44, " │    Current Barometer:    0.   in.  │      Rainfall  Total:   0.   in.    │"},
        {45, " │    Highest Barometer:    0.   in.  │      24 Hour Rate/Hr:   0.   in.    │"},
        {46, " │    on   /   at   :  :              │      Instant Rate/Hr:   0.   in.    │"},
        {47, " │    Lowest  Barometer:    0.   in.  ╞" + dbl(37) + "╡"},
        {49, " │    Change Rate 24 Hour:  0.   in.  ╞" + dbl(37) + "╡"},
        {50, " │    Change Rate Current:  0.   in.  │     No Warnings or Alerts Now       │"},
    },
};

// Everything the report puts on the screen from its new page on: the title box, the
// temperature heading and the 51 report lines.
std::vector<Row> expected_report(const ReplySet& set) {
    // The result has the title box's rows plus 52: the heading and 51 report lines. For
    // fahrenheit_set that is 5 + 52 = 57.
    std::vector<Row> rows = set.title_box;
    rows.push_back(temperature_heading);
    for (int line = 1; line <= 51; ++line) {
        auto filled = set.filled.find(line);
        // The colours come from the line number, not from the text, so a filled line and its empty
        // template are expected in the same colours. The index is line - 1 because the templates
        // count from 0.
        rows.push_back(styled(style_of_line(line),
                              filled != set.filled.end()
                                  ? filled->second
                                  : template_lines()[static_cast<std::size_t>(line - 1)]));
    }
    return rows;
}

// Rows written up to the first and the second paging prompt.
std::size_t rows_before_prompt(const ReplySet& set, int prompt_number) {
    return set.title_box.size() + 1 + (prompt_number == 1 ? 10 : 29);
}

// Written out by hand so that its look is checked independently of paging_prompt, the text the
// waiting functions search for. The blank at the end is not compared as text but must still be
// yellow.
const Row prompt_row = styled({{1, 'y'}}, " [C]ontinue, [S]top, [N]onstop: ");
// The 18 blanks in front must be green as well, so the colour has to be set before the indentation
// is sent.
const Row pause_row = styled({{1, 'g'}}, blanks(18) + report_pause_text);
// Zero columns wide: the row must be empty, and no colours are compared on it.
const Row blank_row{"", ""};

// ---- Checking screens ----

// The palette index and boldness each colour letter shows as on one of the two screens.
struct Palette {
    // Indexes follow the ANSI order, in which cyan is 6 and yellow 3, and not the DOS order.
    std::map<char, int> foreground;
    // Must match exactly, so a normal colour where a bold one is expected, or the reverse, counts
    // as wrong.
    bool bold;
};
// The caller's sequences are ESC [1;3x;40m; the local console uses DOS colours 8-15.
const Palette caller_palette{{{'c', 6}, {'y', 3}, {'w', 7}, {'g', 2}}, true};
// Each index is the caller's plus 8, for example cyan 6 + 8 = 14. Brightness is carried by the
// index here, so the bold attribute has to be off.
const Palette console_palette{{{'c', 14}, {'y', 11}, {'w', 15}, {'g', 10}}, false};

// Translates screen cells back into the letters used in Row, so that a whole row is compared as
// one string and a failure message shows which columns differ.
std::string colours_on_screen(const Screen& screen, int row, int width, const Palette& palette) {
    std::string letters;
    for (int column = 1; column <= width; ++column) {
        const Cell cell = screen.cell(row, column);
        // Stays a question mark when foreground, boldness and background do not all fit one
        // palette entry. That letter occurs in no expected row, so the comparison is bound to
        // fail.
        char letter = '?';
        for (const auto& [colour, index] : palette.foreground) {
            // The background has to be black as well; otherwise blanks on a coloured ground would
            // pass, since their foreground is invisible.
            if (cell.foreground == index && cell.bold == palette.bold && cell.background == 0) {
                letter = colour;
            }
        }
        letters += letter;
    }
    return letters;
}

std::string trimmed(std::string text) {
    // For a string of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so everything
    // is erased and the result is empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Checks consecutive screen rows from first_row on. It uses EXPECT, so one run reports each
// differing row instead of stopping at the first.
void expect_rows(const Screen& screen, int first_row, std::span<const Row> rows,
                 const Palette& palette, const std::string& where) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = first_row + static_cast<int>(i);
        EXPECT_EQ(screen.row_text(row), trimmed(rows[i].text)) << where << ", row " << row << "\n"
                                                               << screen.dump();
        // Takes the width of the untrimmed text, which extends the colour check over trailing
        // blanks that the text comparison ignores.
        EXPECT_EQ(colours_on_screen(screen, row, width_of(rows[i].text), palette), rows[i].colours)
            << where << ", colours of row " << row << ": " << rows[i].text;
    }
}

// The caller's 25-row terminal, no scrolling region: the stream's rows from the top, its last
// 25 once it has scrolled.
void expect_caller_screen(const std::string& received, const std::vector<Row>& stream,
                          const std::string& where) {
    // The complete received stream is replayed from the beginning. Expected rows start at the
    // report's new page, so this works because the new page clears what was shown before and
    // returns to the top.
    Screen screen;
    screen.feed_cp437(received);
    // Example with fahrenheit_set: the first prompt makes 16 + 1 = 17 rows, all visible from row
    // 1. The second makes 35 + 1 = 36, of which the last 25 remain.
    const std::size_t shown = std::min<std::size_t>(stream.size(), 25);
    expect_rows(screen, 1, std::span(stream).last(shown), caller_palette, where);
}

// The local console's text window, rows 1 to 23, which the report fills from the bottom; rows
// 24 and 25 are the status area.
void expect_console_screen(const std::string& output, const std::vector<Row>& stream,
                           const std::string& where) {
    Screen screen;
    screen.feed(output);
    const std::size_t shown = std::min<std::size_t>(stream.size(), 23);
    // Aligns the last expected row with row 23. A stream of 17 rows starts at row 7 and rows 1 to
    // 6 must be empty; with 23 or more it starts at row 1 and the loop below checks nothing.
    const int first = 24 - static_cast<int>(shown);
    for (int row = 1; row < first; ++row) {
        EXPECT_EQ(screen.row_text(row), "") << where << ", console row " << row;
    }
    expect_rows(screen, first, std::span(stream).last(shown), console_palette,
                where + " (console)");
    // Searches for part of the row, so the time that follows can vary between runs. If the report
    // scrolled the whole screen instead of its window, this text would move away.
    EXPECT_NE(screen.row_text(24).find("COM1 at 2400 entered at"), std::string::npos)
        << where << ": the status area stays\n"
        << screen.dump();
    EXPECT_NE(screen.row_text(25).find("JOE CALLER authorized until"), std::string::npos)
        << where << ": the status area stays\n"
        << screen.dump();
}

// The caller's whole stream on a terminal tall enough never to scroll.
void expect_whole_stream(const std::string& received, const std::vector<Row>& stream,
                         const std::string& where) {
    // The longest stream has 5 + 52 + 2 = 59 rows, so 80 rows leave nothing scrolled off and the
    // middle of the report can be checked too. Answered prompts are not among the expected rows:
    // one left on the screen would show up here as a wrong or shifted row.
    Screen tall(80, 80);
    tall.feed_cp437(received);
    expect_rows(tall, 1, stream, caller_palette, where + " (whole stream)");
    // Catches output after the pause text as well as remains of an earlier screen.
    for (int row = static_cast<int>(stream.size()) + 1; row <= 80; ++row) {
        EXPECT_EQ(tall.row_text(row), "") << where << ", nothing below, row " << row;
    }
}

// Takes a span so that callers can pass the first part of a report. The rows are copied, and the
// result doesn't depend on the report it was cut from.
std::vector<Row> rows_then(std::span<const Row> rows, std::initializer_list<Row> more) {
    std::vector<Row> out(rows.begin(), rows.end());
    out.insert(out.end(), more);
    return out;
}

// ---- Running the door ----

// The door for a remote caller on COM1 with the station (station-sim answering with the set's
// replies) on COM2.
struct ReportRun {
    // Prepares the directory, starts the station and then the door, which is running when the
    // constructor returns. A page length of "0" leaves just the report's own pauses; "10" adds
    // pauses by line count.
    explicit ReportRun(const ReplySet& set, const std::string& page_length = "0") {
        std::vector<std::string> config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
        // The set's own lines follow the common ones; this is how HEADER1 and UNITS reach the
        // door.
        config.insert(config.end(), set.config_lines.begin(), set.config_lines.end());
        dir.write("BRELON.CFG", dos_text(config, true));
        dir.write("DOOR.SYS", remote_door_sys(page_length));
        std::string replies;
        for (const auto& [command, reply] : set.replies) {
            // One command per line with a tab before its reply. An empty reply leaves the tab at
            // the end of the line, so the command is still listed.
            replies += command + "\t" + reply + "\n";
        }
        const auto replies_file = dir.write("replies.txt", replies);
        // Has to come after the replies file is written, whose path it is given, and before the
        // door, which needs the station's endpoint in its environment.
        sim = std::make_unique<StationSimRun>(
            dir, std::vector<std::string>{"--replies", replies_file.string()});
        door = std::make_unique<ProgramRun>(RunOptions{
            BRELON_BIN, {}, dir.path(), remote_door_environment(caller.device(), sim->endpoint())});
    }
    // Waits until both screens show the nth prompt (the console gets it after the caller).
    bool at_prompt(std::size_t count) {
        // The count is the total since the start of the session, not the number of new prompts, so
        // successive calls pass 1, 2, 3. If the caller's side times out, the console is not waited
        // for.
        return caller.wait_for_count(paging_prompt, count) &&
               door->wait_for_count(paging_prompt, count);
    }
    bool at_pause() {
        // Waiting for both sides matters because the screen checks take whatever has arrived at
        // that moment and don't wait themselves.
        return caller.wait_for(report_pause_text) && door->wait_for(report_pause_text);
    }
    // Call it only after at_prompt or at_pause has succeeded; earlier, the output may still be
    // incomplete. Both screens are checked against the same rows, each with its own height and
    // palette.
    void expect_screens(const std::vector<Row>& stream, const std::string& where) {
        expect_caller_screen(caller.received(), stream, where);
        expect_console_screen(door->output(), stream, where);
    }
    // Expects the door to be at the end-of-report pause, where this key lets it go on. It must
    // then end by itself within 10 seconds with exit code 0.
    void finish() {
        caller.type("x");
        EXPECT_EQ(door->wait_exit(10s), 0);
    }
    // The order of these members matters on destruction, which runs backwards: the door goes
    // first, then the station, the caller's line and finally the directory whose files they were
    // given.
    TempDir dir;
    CallerLine caller;
    // Held by pointer because the station and the door can be started only after the constructor
    // has written their files.
    std::unique_ptr<StationSimRun> sim;
    std::unique_ptr<ProgramRun> door;
};

// ---- The report as the caller and the sysop see it ----

class WholeReport : public ::testing::TestWithParam<const ReplySet*> {};

TEST_P(WholeReport, EveryRowAndColourOnBothScreens) {
    const ReplySet& set = *GetParam();
    const std::vector<Row> report = expected_report(set);
    // Guards the expectations themselves, before any program is started: the heading plus 51
    // lines.
    ASSERT_EQ(report.size(), set.title_box.size() + 52);
    // A hand-written row that lost or gained a blank is reported here as such and not as a fault
    // in the door's output. The title box is skipped because its upper rows are narrower, 54 or 57
    // columns.
    for (std::size_t i = set.title_box.size(); i < report.size(); ++i) {
        ASSERT_EQ(width_of(report[i].text), 77) << "expected row: " << report[i].text;
    }

    ReportRun run(set);
    // A view into report, which therefore has to stay unchanged until the test ends.
    const std::span<const Row> all(report);
    ASSERT_TRUE(run.at_prompt(1)) << run.caller.received();
    // The prompt is expected as the row directly after the section it follows, with no blank row
    // between.
    run.expect_screens(rows_then(all.first(rows_before_prompt(set, 1)), {prompt_row}),
                       "first prompt");
    run.caller.type("c");
    ASSERT_TRUE(run.at_prompt(2));
    run.expect_screens(rows_then(all.first(rows_before_prompt(set, 2)), {prompt_row}),
                       "second prompt");
    // A carriage return must act like C, so the two prompts of one run cover both ways to
    // continue.
    run.caller.type("\r");
    ASSERT_TRUE(run.at_pause());
    // Contains neither of the two prompts: each must have been erased and its row reused by the
    // next report line.
    const std::vector<Row> whole = rows_then(all, {blank_row, pause_row});
    run.expect_screens(whole, "end of report");
    expect_whole_stream(run.caller.received(), whole, "end of report");
    run.finish();
}

// The sets are passed as pointers, which avoids copying them and gives the name function access to
// their names. Between them they cover the edges of the display: 012° is still N and 013° is NNE,
// a calm wind marked K shows mph, and -32768 shows N/A.
INSTANTIATE_TEST_SUITE_P(ReplySets, WholeReport,
                         ::testing::Values(&fahrenheit_set, &metric_set, &celsius_set, &no_data_set,
                                           &empty_set),
                         [](const auto& info) { return std::string(info.param->name); });

// ---- Paging prompts ----

// S at a pause ends the report there, also at a pause that line counting called in the middle
// of a section; the session goes on with the end-of-report pause.
TEST(ReportPrompts, StopAtAPauseEndsTheReportThere) {
    // Each case runs a fresh session, since a stop ends the report for good.
    struct StopCase {
        const char* where;
        const char* page_length;
        std::size_t stop_at;     // the prompt answered S; those before it get a carriage return
        std::size_t rows_shown;  // from the new page on
        const char* not_sent;    // a text of the first line left out
    };
    const std::size_t box = fahrenheit_set.title_box.size();
    const StopCase cases[] = {
        {"the report's first pause", "0", 1, rows_before_prompt(fahrenheit_set, 1), "WIND"},
        {"the report's second pause", "0", 2, rows_before_prompt(fahrenheit_set, 2), "HUMIDITY"},
        // Page length 10: the 11th line end is the end of report line 5.
        {"a counted pause", "10", 1, 11, "Change Rate 24 hour"},
    };
    // The third case's 11 rows are written as a number and depend on the five-row title box: 5 + 1
    // + 5. If the header setup changes, this fails first and points to the cause.
    ASSERT_EQ(box + 1 + 5, 11u);
    const std::vector<Row> report = expected_report(fahrenheit_set);
    for (const StopCase& test : cases) {
        ReportRun run(fahrenheit_set, test.page_length);
        // Does something only in the second case, where the first prompt is answered with a
        // carriage return to reach the second.
        for (std::size_t answered = 1; answered < test.stop_at; ++answered) {
            ASSERT_TRUE(run.at_prompt(answered)) << test.where;
            run.caller.type("\r");
        }
        ASSERT_TRUE(run.at_prompt(test.stop_at)) << test.where;
        // Taken while the door waits at the prompt, so that everything after this position is its
        // reaction to the S.
        const std::size_t sent_before = run.caller.received().size();
        run.caller.type("s");
        ASSERT_TRUE(run.at_pause()) << test.where;
        // The stopped report is followed by the same blank row and pause as a complete one.
        const std::vector<Row> stream =
            rows_then(std::span(report).first(test.rows_shown), {blank_row, pause_row});
        run.expect_screens(stream, test.where);
        expect_whole_stream(run.caller.received(), stream, test.where);

        // After the answer: its echo, the prompt erased, then straight to the pause.
        const std::string after = run.caller.received().substr(sent_before);
        // The key was typed in lower case but is echoed as a capital. Backspace, blank, backspace
        // then removes that echo, the first step in clearing the prompt's row.
        EXPECT_TRUE(after.starts_with("S\b \b")) << test.where;
        EXPECT_EQ(after.find(test.not_sent), std::string::npos) << test.where;
        // Equal to stop_at means that each prompt up to the stop came once and that skipping the
        // rest of the report raised no further one.
        EXPECT_EQ(occurrences(run.caller.received(), paging_prompt), test.stop_at)
            << test.where << ": no prompt after the stop";
        run.finish();
    }
}

// Page length 0 here, so both prompts are the report's own and N at the first must not suppress
// the second.
TEST(ReportPrompts, NonstopAtTheFirstPromptStillShowsTheSecond) {
    const std::vector<Row> report = expected_report(celsius_set);
    ReportRun run(celsius_set);
    ASSERT_TRUE(run.at_prompt(1));
    run.caller.type("n");
    ASSERT_TRUE(run.at_prompt(2)) << "the report's own pause comes even in non-stop output";
    // With the four-row title box this is 4 + 1 + 29 = 34 rows and the prompt. The first prompt
    // must be gone although it was answered with N.
    run.expect_screens(
        rows_then(std::span(report).first(rows_before_prompt(celsius_set, 2)), {prompt_row}),
        "second prompt after N");
    run.caller.type("n");
    ASSERT_TRUE(run.at_pause());
    run.expect_screens(rows_then(report, {blank_row, pause_row}), "end of report after N");
    run.finish();
}

// With a page length of 10 the line count pauses first, at the 11th line end; after N there
// it never pauses again, yet the report's two pauses are still shown.
TEST(ReportPrompts, NonstopEndsCountedPausesButNotTheReportsOwn) {
    const std::vector<Row> report = expected_report(celsius_set);
    ReportRun run(celsius_set, "10");
    ASSERT_TRUE(run.at_prompt(1));
    run.expect_screens(rows_then(std::span(report).first(11), {prompt_row}),
                       "prompt at the 11th line end");
    for (std::size_t count = 1; count <= 3; ++count) {
        ASSERT_TRUE(run.at_prompt(count)) << count;
        run.caller.type("N");
    }
    ASSERT_TRUE(run.at_pause());
    // Exactly three: had the N not ended line counting, the 40-odd lines still to come would have
    // brought more prompts.
    EXPECT_EQ(occurrences(run.caller.received(), paging_prompt), 3u);
    // Shows that no row was lost or doubled around the prompt in the middle of a section.
    expect_whole_stream(run.caller.received(), rows_then(report, {blank_row, pause_row}),
                        "after N");
    run.finish();
}

}  // namespace
}  // namespace brelon::testing
