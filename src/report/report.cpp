/*
 * Lays out a station's readings as a boxed page of text and writes it line by line in coloured
 * segments. Tables drive the work: a template gives a line its frame, fixed texts and style, and
 * the fill tables say which part of which reply goes on which line. Every line is first built from
 * its template, then the fills overwrite columns in place, and only then is the page printed. Line
 * numbers and columns, both counted from 1, tie the tables together, so moving a line or text
 * means changing its fills too. A stop request ends the output between lines.
 */
#include "report/report.h"

#include <optional>
#include <span>
#include <string_view>

#include "platform/text.h"
#include "readings/reply_fields.h"
#include "readings/reply_units.h"
#include "report/fields.h"
#include "report/heat_index.h"
#include "report/title_box.h"

namespace brelon::report {

namespace {

using platform::contains;
using readings::cut_field;
using readings::cut_field_to_end;
using readings::numeric_value;

constexpr std::size_t line_width = 77;
// Sizes both the template list and the built page. A template missing from the list would still
// compile: the value-initialised entry at the end becomes a cross rule.
constexpr std::size_t report_lines = 51;
// The report pauses after these lines: the end of the temperature and of the wind section.
constexpr std::array<std::size_t, 2> pause_after_lines{10, 29};

// --- Frames: the bars and rules every line starts from ---

enum class Frame {
    cross_rule,
    split_top_rule,
    split_bottom_rule,
    full_top_rule,
    full_middle_rule,
    full_bottom_rule,
    two_column,
    one_column,
    left_column_with_rule,
};

// Both ends are inclusive, so a single bar has the same column as first and last.
struct Run {
    std::size_t first;  // columns, from 1
    std::size_t last;
    char code;
};

using FrameRuns = std::array<Run, 5>;  // runs with first 0 are unused

// A rule: its ends at columns 2 and 77, its junction at 39, double lines in between.
struct RuleDefinition {
    char column2;
    char column39;
    char column77;
};

// A full-width rule passes the plain horizontal line as its column 39, which makes the junction
// disappear into the rule.
constexpr FrameRuns rule_runs(RuleDefinition rule) {
    return {{{2, 2, rule.column2},
             {3, 38, cp437::double_horizontal},
             {39, 39, rule.column39},
             {40, 76, cp437::double_horizontal},
             {77, 77, rule.column77}}};
}

struct FrameDefinition {
    Frame frame;
    FrameRuns runs;
};

// build_line finds an entry by its enum value, not by its position, so the order here is free.
// Runs left out are zero and are skipped.
constexpr std::array<FrameDefinition, 9> frames{{
    {Frame::cross_rule,
     rule_runs({cp437::double_left_end, cp437::double_cross, cp437::double_right_end})},
    {Frame::split_top_rule,
     rule_runs({cp437::double_top_left, cp437::double_down_tee, cp437::double_top_right})},
    {Frame::split_bottom_rule,
     rule_runs({cp437::double_bottom_left, cp437::double_up_tee, cp437::double_bottom_right})},
    {Frame::full_top_rule,
     rule_runs({cp437::double_top_left, cp437::double_horizontal, cp437::double_top_right})},
    {Frame::full_middle_rule,
     rule_runs({cp437::double_left_end, cp437::double_horizontal, cp437::double_right_end})},
    {Frame::full_bottom_rule,
     rule_runs({cp437::double_bottom_left, cp437::double_horizontal, cp437::double_bottom_right})},
    {Frame::two_column,
     {{{2, 2, cp437::vertical}, {39, 39, cp437::vertical}, {77, 77, cp437::vertical}}}},
    {Frame::one_column, {{{2, 2, cp437::vertical}, {77, 77, cp437::vertical}}}},
    {Frame::left_column_with_rule,
     {{{2, 2, cp437::vertical},
       {39, 39, cp437::double_left_end},
       {40, 76, cp437::double_horizontal},
       {77, 77, cp437::double_right_end}}}},
}};

// --- Printing styles: the coloured segments a line is written in ---

enum class Style {
    rule,
    reading_row,
    section_title_row,
    wind_row,
    heading_row,
    gauge_row,
    gauge_row_with_rule,
    alert_row,
    temperature_heading,
};

struct SegmentStart {
    std::size_t first;  // a segment runs to the column before the next one's start
    Colour colour;
};

struct StyleDefinition {
    Style style;
    std::array<SegmentStart, 7> segments;  // starts of 0 are unused
};

constexpr Colour cyan = Colour::light_cyan;
constexpr Colour yellow = Colour::yellow;
constexpr Colour white = Colour::bright_white;

// Starts must rise from left to right and begin at 1, since columns before the first start would
// not be written. In a reading row the label is yellow in columns 8 to 27, the value white in 28
// to 38, and cyan from 39 covers the middle bar.
constexpr std::array<StyleDefinition, 9> styles{{
    {Style::rule, {{{1, cyan}}}},
    {Style::reading_row,
     {{{1, cyan}, {8, yellow}, {28, white}, {39, cyan}, {46, yellow}, {66, white}, {77, cyan}}}},
    {Style::section_title_row, {{{1, cyan}, {4, white}, {74, cyan}}}},
    {Style::wind_row, {{{1, cyan}, {8, yellow}, {42, white}, {77, cyan}}}},
    {Style::heading_row, {{{1, cyan}, {3, yellow}, {39, cyan}, {40, yellow}, {77, cyan}}}},
    {Style::gauge_row,
     {{{1, cyan}, {7, yellow}, {28, white}, {39, cyan}, {46, yellow}, {64, white}, {77, cyan}}}},
    {Style::gauge_row_with_rule, {{{1, cyan}, {7, yellow}, {28, white}, {39, cyan}}}},
    {Style::alert_row,
     {{{1, cyan}, {7, yellow}, {28, white}, {39, cyan}, {40, yellow}, {76, cyan}}}},
    {Style::temperature_heading, {{{1, cyan}, {11, yellow}, {39, cyan}, {49, yellow}, {77, cyan}}}},
}};

// --- Templates ---

struct Placed {
    std::size_t column;  // 0: unused
    std::string_view text;
};

struct Template {
    Frame frame;
    Style style;
    std::array<Placed, 6> texts;
};

constexpr std::string_view deg = "\xF8";
// The date goes 3 columns and the time 12 columns behind the place of this text, so that their own
// "/" and ":" land on the ones here. Placed at column 8, it takes the date at 11 and the time at
// 20; the slash is at 13 both ways.
constexpr std::string_view on_at = "on   /   at   :  :";
constexpr std::string_view in = "in.";

constexpr Template temperature_heading{Frame::two_column,
                                       Style::temperature_heading,
                                       {{{11, "OUTDOOR TEMPERATURE"}, {49, "INDOOR TEMPERATURE"}}}};

// The gap between label and degree sign is for the value: columns 29 to 31 on the left and 67 to
// 69 on the right. The "F" stays unless a fill replaces it.
constexpr Template reading(std::string_view label) {
    return {Frame::two_column,
            Style::reading_row,
            {{{8, label}, {32, deg}, {33, "F"}, {46, label}, {70, deg}, {71, "F"}}}};
}
constexpr Template humidity(std::string_view label) {
    return {
        Frame::two_column, Style::reading_row, {{{8, label}, {32, "%"}, {46, label}, {70, "%"}}}};
}
constexpr Template reading_dates{
    Frame::two_column, Style::reading_row, {{{8, on_at}, {46, on_at}}}};
constexpr Template rule(Frame frame) {
    return {frame, Style::rule, {}};
}
constexpr Template section_title(std::size_t column, std::string_view title) {
    return {Frame::one_column, Style::section_title_row, {{{column, title}}}};
}
// "mph" and the degree sign are defaults for a row with wind. Another speed unit overwrites
// columns 48 to 50, and the calm text covers "from" and the degree sign.
constexpr Template wind_speed(std::string_view label) {
    return {Frame::one_column, Style::wind_row, {{{23, label}, {48, "mph from"}, {60, deg}}}};
}
constexpr Template wind_chill(std::string_view label) {
    return {Frame::one_column, Style::wind_row, {{{23, label}, {48, deg}, {49, "F"}}}};
}
constexpr Template wind_dates{Frame::one_column, Style::wind_row, {{{45, on_at}}}};

// The entry at index n - 1 is line n. Inserting or removing one shifts all lines after it, and the
// line numbers in the fill tables, index_fill, alert_line and pause_after_lines must follow, as
// must report_lines.
constexpr std::array<Template, report_lines> templates{{
    rule(Frame::cross_rule),  // 1
    reading("Current Temperature:"),
    reading("Highest Temperature:"),
    reading_dates,
    reading("Lowest  Temperature:"),
    reading_dates,
    reading("Change Rate 24 hour:"),
    reading("Change Rate current:"),
    reading("Heat-Humidity Index:"),
    rule(Frame::split_bottom_rule),  // 10
    rule(Frame::full_top_rule),
    section_title(28, "WIND SPEED AND DIRECTION"),
    rule(Frame::full_middle_rule),
    section_title(11, "CURRENT:"),
    wind_speed("Average Wind Speed:"),  // 15
    wind_chill("Average Wind Chill:"),
    wind_speed("Gusts   Wind Speed:"),
    wind_chill("Gusts   Wind Chill:"),
    section_title(11, "24 HR PEAK:"),
    wind_speed("Average Wind Speed:"),  // 20
    wind_dates,
    wind_speed("Gusts   Wind Speed:"),
    wind_dates,
    section_title(11, "24 HR LULL:"),
    wind_speed("Average Wind Speed:"),  // 25
    wind_dates,
    wind_speed("Gusts   Wind Speed:"),
    wind_dates,
    rule(Frame::full_bottom_rule),
    rule(Frame::split_top_rule),  // 30
    {Frame::two_column, Style::heading_row, {{{12, "OUTDOOR HUMIDITY"}, {50, "INDOOR HUMIDITY"}}}},
    rule(Frame::cross_rule),
    humidity("Current Humidity:"),
    humidity("Highest Humidity:"),
    reading_dates,  // 35
    humidity("Lowest  Humidity:"),
    reading_dates,
    humidity("Change Rate 24 Hour:"),
    humidity("Change Rate Current:"),
    rule(Frame::split_bottom_rule),  // 40
    rule(Frame::split_top_rule),
    {Frame::two_column,
     Style::heading_row,
     {{{10, "BAROMETRIC PRESSURE"}, {51, "THE RAIN GAUGE"}}}},
    rule(Frame::cross_rule),
    {Frame::two_column,
     Style::gauge_row,
     {{{7, "Current Barometer:"},
       {30, "."},
       {34, in},
       {46, "Rainfall  Total:"},
       {66, "."},
       {70, in}}}},
    {Frame::two_column,
     Style::gauge_row,
     {{{7, "Highest Barometer:"},
       {30, "."},
       {34, in},
       {46, "24 Hour Rate/Hr:"},
       {66, "."},
       {70, in}}}},
    {Frame::two_column,
     Style::gauge_row,
     {{{7, on_at}, {46, "Instant Rate/Hr:"}, {66, "."}, {70, in}}}},
    {Frame::left_column_with_rule,
     Style::gauge_row_with_rule,
     {{{7, "Lowest  Barometer:"}, {30, "."}, {34, in}}}},
    {Frame::two_column, Style::heading_row, {{{7, on_at}, {49, "WEATHER ALERT STATUS"}}}},
    {Frame::left_column_with_rule,
     Style::gauge_row_with_rule,
     {{{7, "Change Rate 24 Hour:"}, {30, "."}, {34, in}}}},
    {Frame::two_column,
     Style::alert_row,
     {{{7, "Change Rate Current:"}, {30, "."}, {34, in}}}},  // 50
    rule(Frame::split_bottom_rule),
}};

// --- Fills ---

constexpr std::size_t to_end = static_cast<std::size_t>(-1);

// Characters `first` to `last` (or to_end) of the reply to `command`.
struct Cut {
    std::string_view command;
    std::size_t first;
    std::size_t last;
};

using Formatter = std::string (*)(std::string_view);

// Where a two-column section puts one side's readings.
struct Side {
    // The columns must agree with the reading, humidity and reading_dates templates, which leave
    // the blanks that these fill.
    std::size_t value;  // width 3
    std::size_t unit;   // the "F" behind the degree sign
    std::size_t date;   // width 5
    std::size_t time;   // width 8
};

constexpr Side outdoor{29, 33, 11, 20};
constexpr Side indoor{67, 71, 49, 58};

// One formatter serves both sides, so the outdoor and indoor readings of a line must be of the
// same kind.
struct PairFill {
    std::size_t line;
    Cut outdoor;
    Cut indoor;
    Formatter format;
};

struct PairDateFill {
    std::size_t line;
    std::string_view outdoor;  // the whole reply to this command
    std::string_view indoor;
};

constexpr std::array<PairFill, 5> temperature_fills{{
    {2, {"ATRTO", 2, to_end}, {"ATRTI", 2, to_end}, format_level3},
    {3, {"ATRTOH", 3, 6}, {"ATRTIH", 3, 6}, format_level3},
    {5, {"ATRTOL", 3, 6}, {"ATRTIL", 3, 6}, format_level3},
    {7, {"ATRTOR", 3, 6}, {"ATRTIR", 3, 6}, format_change3},
    {8, {"ATRTOr", 3, 6}, {"ATRTIr", 3, to_end}, format_change3},
}};

constexpr std::array<PairDateFill, 2> temperature_dates{{
    {4, "ATRTOH", "ATRTIH"},
    {6, "ATRTOL", "ATRTIL"},
}};

// The heat-humidity index of a temperature and a humidity reply, each from character 2.
struct IndexFill {
    std::size_t line;
    std::string_view outdoor_temperature;
    std::string_view outdoor_humidity;
    std::string_view indoor_temperature;
    std::string_view indoor_humidity;
};

constexpr IndexFill index_fill{9, "ATRTO", "ATRHO", "ATRTI", "ATRHI"};

constexpr std::array<PairFill, 5> humidity_fills{{
    {33, {"ATRHO", 2, to_end}, {"ATRHI", 2, to_end}, format_level3},
    {34, {"ATRHOH", 3, 5}, {"ATRHIH", 3, 5}, format_level3},
    {36, {"ATRHOL", 3, 5}, {"ATRHIL", 3, 5}, format_level3},
    {38, {"ATRHOR", 3, 5}, {"ATRHIR", 3, 5}, format_change3},
    {39, {"ATRHOr", 3, 5}, {"ATRHIr", 3, 5}, format_change3},
}};

constexpr std::array<PairDateFill, 2> humidity_dates{{
    {35, "ATRHOH", "ATRHIH"},
    {37, "ATRHOL", "ATRHIL"},
}};

struct ReplyFill {
    std::size_t line;
    std::string_view command;
};

// A speed row's date and time are on the line below it.
constexpr std::array<ReplyFill, 6> wind_speeds{{
    {15, "ATRWA"},
    {17, "ATRWG"},
    {20, "ATRWAH"},
    {22, "ATRWGH"},
    {25, "ATRWAL"},
    {27, "ATRWGL"},
}};
constexpr std::array<ReplyFill, 2> wind_chills{{{16, "ATRWCA"}, {18, "ATRWCG"}}};
constexpr std::array<ReplyFill, 4> wind_dates_fills{{
    {21, "ATRWAH"},
    {23, "ATRWGH"},
    {26, "ATRWAL"},
    {28, "ATRWGL"},
}};

struct GaugeFill {
    std::size_t line;
    Cut field;
    Formatter format;
};

// The formatted text is five wide from column 28, so the point of "29.92" falls on the template's
// point at column 30, and " N/A " covers that point.
constexpr std::array<GaugeFill, 5> barometer_fills{{
    {44, {"ATRB", 2, to_end}, format_pressure5},
    {45, {"ATRBH", 3, 6}, format_pressure5},
    {47, {"ATRBL", 3, 6}, format_pressure5},
    {49, {"ATRBR", 3, 6}, format_pressure_change5},
    {50, {"ATRBr", 3, 6}, format_pressure_change5},
}};
constexpr std::array<ReplyFill, 2> barometer_dates{{{46, "ATRBH"}, {48, "ATRBL"}}};
constexpr std::array<GaugeFill, 3> rain_fills{{
    {44, {"ATRR", 2, to_end}, format_rain6},
    {45, {"ATRRR", 3, to_end}, format_rain6},
    {46, {"ATRRI", 3, to_end}, format_rain6},
}};

struct AlertChoice {
    std::string_view reply;  // compared with the whole reply, case counting
    std::string_view text;
};

// Each text is exactly 36 characters, padded on both sides to fill columns 40 to 75 between the
// bars. A new text needs the same width to stay centred and to reach the right edge.
constexpr std::array<AlertChoice, 3> alerts{{
    {"F", "      FOG Conditions May Exist      "},
    {"W", "      WEATHER WARNING REPORTED      "},
    {"a", "       Possible Weather Alert       "},
}};
// Shown for a reply that equals none of the listed ones.
constexpr std::string_view no_alert = "     No Warnings or Alerts Now      ";
constexpr std::size_t alert_line = 50;

// The trailing blanks matter: the 20 characters from column 52 to 71 wipe out "from" and the
// degree sign at column 60, which would otherwise stand without a direction.
constexpr std::string_view calm = " [ calm ]           ";

// Columns of the wind rows.
struct WindColumns {
    // Positions inside the wind templates: speed ends at 46, before the unit at 48, and the
    // degrees take 57 to 59, just before the degree sign at 60.
    std::size_t speed = 43;    // width 4
    std::size_t unit = 48;     // width 3
    std::size_t calm = 52;     // width 20
    std::size_t degrees = 57;  // width 3
    std::size_t compass = 62;  // width 3
    std::size_t chill = 44;    // width 3
    std::size_t chill_unit = 49;
    std::size_t date = 48;
    std::size_t time = 57;
};
constexpr WindColumns wind{};

// Columns of the barometer and rain rows.
struct GaugeColumns {
    std::size_t barometer = 28;  // width 5
    std::size_t barometer_unit = 34;
    std::size_t date = 10;
    std::size_t time = 19;
    std::size_t rain = 63;  // width 6
    std::size_t rain_unit = 70;
    std::size_t alert = 40;  // width 36
};
constexpr GaugeColumns gauge{};

// --- Building the lines ---

// Replaces up to `width` characters from `column` (from 1) with the first ones of `text`.
void put(std::string& line, std::size_t column, std::size_t width, std::string_view text) {
    // The copy ends at the width, the end of the text or the end of the line, whichever comes
    // first. The line never grows, and a text shorter than its width leaves the template's
    // characters standing behind it; an empty text changes nothing.
    for (std::size_t i = 0; i < width && i < text.size() && column - 1 + i < line.size(); ++i) {
        line[column - 1 + i] = text[i];
    }
}

std::string build_line(const Template& row) {
    std::string line(line_width, ' ');
    for (const FrameDefinition& definition : frames) {
        if (definition.frame != row.frame) {
            continue;
        }
        for (const Run& run : definition.runs) {
            // An unused run has first and last 0. Without the test on first, the loop would enter
            // at column 0 and the index column - 1 would wrap around.
            for (std::size_t column = run.first; run.first != 0 && column <= run.last; ++column) {
                line[column - 1] = run.code;
            }
        }
    }
    // The texts go on after the frame, so a text wins over a bar or rule at the same column.
    for (const Placed& placed : row.texts) {
        if (placed.column != 0) {
            put(line, placed.column, placed.text.size(), placed.text);
        }
    }
    return line;
}

std::string cut(const readings::StationReadings& readings, const Cut& field) {
    std::string_view reply = readings.reply(field.command);
    return field.last == to_end ? cut_field_to_end(reply, field.first)
                                : cut_field(reply, field.first, field.last);
}

using Lines = std::array<std::string, report_lines>;

std::string& line_at(Lines& lines, std::size_t number) {
    // `number` must lie between 1 and report_lines; nothing checks it, and 0 would wrap the index.
    return lines[number - 1];
}

void put_date_time(std::string& line, std::string_view reply, std::size_t date_column,
                   std::size_t time_column) {
    // A reply without a date gives "  /  " and "  :  :  ", which put the same separators back over
    // the template's, so the row looks unfilled.
    const DateTime when = split_date_time(reply);
    put(line, date_column, 5, when.date);
    put(line, time_column, 8, when.time);
}

void fill_pairs(Lines& lines, const readings::StationReadings& readings,
                std::span<const PairFill> fills, bool celsius_marks) {
    for (const PairFill& fill : fills) {
        std::string& line = line_at(lines, fill.line);
        auto fill_side = [&](const Cut& where, const Side& side) {
            const std::string field = cut(readings, where);
            put(line, side.value, 3, fill.format(field));
            // The mark is looked for in the raw cut, because the formatted text is only the
            // three-character value. Humidity rows pass false: their "%" is one column before
            // side.unit, where a "C" would be a stray letter.
            if (celsius_marks && contains(field, "C")) {
                put(line, side.unit, 1, "C");
            }
        };
        fill_side(fill.outdoor, outdoor);
        fill_side(fill.indoor, indoor);
    }
}

void fill_pair_dates(Lines& lines, const readings::StationReadings& readings,
                     std::span<const PairDateFill> fills) {
    for (const PairDateFill& fill : fills) {
        std::string& line = line_at(lines, fill.line);
        put_date_time(line, readings.reply(fill.outdoor), outdoor.date, outdoor.time);
        put_date_time(line, readings.reply(fill.indoor), indoor.date, indoor.time);
    }
}

struct IndexText {
    std::string value;      // width 3
    // A view, so the text behind it must outlive this struct. When empty, put writes nothing and
    // the template's "F" remains.
    std::string_view mark;  // the temperatures' mark, or empty for degrees F
};

std::string signed_level_text(long long value) {
    return format_level3((value < 0 ? "" : " ") + std::to_string(value));
}

// The index as signed decimal text (" 98", "-3") shown through the level formatter, from the
// station's own replies. Without the temperature or the humidity there is no index: it shows
// as not available, never as the table's corner the no-data mark would select. With units
// chosen, the index of the temperature in degrees F is shown in the chosen units; a
// temperature reply that cannot be read so gives the index as the station's units do.
IndexText index_text(const readings::StationReadings& station, std::string_view temperature,
                     std::string_view humidity, readings::UnitSystem units) {
    // Both fields come from the station's own replies, not the converted ones, because the index
    // takes its temperature as degrees F whatever the unit; a converted value would pick the wrong
    // table row.
    const std::string temperature_field = cut_field_to_end(station.reply(temperature), 2);
    const std::string humidity_field = cut_field_to_end(station.reply(humidity), 2);
    if (readings::is_no_data(temperature_field) || readings::is_no_data(humidity_field)) {
        return {format_level3(readings::no_data_marker), {}};
    }
    // Empty in two cases, when the units are shown as sent and when the reply gives no Fahrenheit
    // value. Both then take the path below that works on the unconverted field.
    const std::optional<double> fahrenheit =
        units == readings::UnitSystem::as_sent
            ? std::nullopt
            : readings::fahrenheit_of(temperature, station.reply(temperature));
    if (!fahrenheit) {
        return {signed_level_text(heat_humidity_index(temperature_field, humidity_field)), {}};
    }
    // The order matters: look up in degrees F first, convert the finished index afterwards. The
    // table's rows are steps of 5 degrees F, so a temperature already converted could not be used
    // to choose one.
    const int index = heat_humidity_index(*fahrenheit, numeric_value(humidity_field));
    return {signed_level_text(readings::whole_degrees_in(index, units)),
            readings::temperature_mark(units)};
}

// `station` holds the station's own replies, `shown` the same in the units shown.
void fill_temperatures(Lines& lines, const readings::StationReadings& station,
                       const readings::StationReadings& shown, readings::UnitSystem units) {
    // Values and dates come from `shown`, whose units are those the reader asked for; only the
    // index goes back to `station` and does its own conversion.
    fill_pairs(lines, shown, temperature_fills, true);
    fill_pair_dates(lines, shown, temperature_dates);
    std::string& line = line_at(lines, index_fill.line);
    auto fill_side = [&](std::string_view temperature, std::string_view humidity,
                         const Side& side) {
        const IndexText index = index_text(station, temperature, humidity, units);
        put(line, side.value, 3, index.value);
        put(line, side.unit, 1, index.mark);
    };
    fill_side(index_fill.outdoor_temperature, index_fill.outdoor_humidity, outdoor);
    fill_side(index_fill.indoor_temperature, index_fill.indoor_humidity, indoor);
}

// With neither letter in the reply the template's "mph" stays. The tests are not exclusive, so
// "k/h" wins if both letters occur.
void put_speed_unit(std::string& line, std::string_view reply) {
    if (contains(reply, "K")) {
        put(line, wind.unit, 3, "kts");
    }
    if (contains(reply, "L")) {
        put(line, wind.unit, 3, "k/h");
    }
}

void fill_wind(Lines& lines, const readings::StationReadings& readings,
               readings::UnitSystem units) {
    for (const ReplyFill& fill : wind_speeds) {
        std::string& line = line_at(lines, fill.line);
        const std::string_view reply = readings.reply(fill.command);
        const std::string speed = format_speed4(cut_field(reply, 2, 4));
        put(line, wind.speed, 4, speed);
        // No wind, or no reading of it (" N/A" reads as 0): the direction means nothing. Its
        // unit shows only in the units chosen, where every other speed row has it too.
        const bool calm_wind = numeric_value(speed) == 0;
        if (!calm_wind || units != readings::UnitSystem::as_sent) {
            put_speed_unit(line, reply);
        }
        if (calm_wind) {
            // Skipping the rest of the loop is needed, since the degrees at column 57 and the
            // compass name at 62 would be written into the calm text.
            put(line, wind.calm, 20, calm);
            continue;
        }
        // compass_point gets the same three characters that are printed, so the name and the
        // number on the row cannot disagree.
        const std::string degrees = cut_field(reply, 6, 8);
        put(line, wind.degrees, 3, degrees);
        put(line, wind.compass, 3, compass_point(degrees));
    }
    for (const ReplyFill& fill : wind_chills) {
        std::string& line = line_at(lines, fill.line);
        const std::string field = cut_field_to_end(readings.reply(fill.command), 3);
        put(line, wind.chill, 3, format_level3(field));
        // Looked for only in the part from character 3 on, the same text the value is read from.
        if (contains(field, "C")) {
            put(line, wind.chill_unit, 1, "C");
        }
    }
    for (const ReplyFill& fill : wind_dates_fills) {
        put_date_time(line_at(lines, fill.line), readings.reply(fill.command), wind.date,
                      wind.time);
    }
}

void fill_gauges(Lines& lines, const readings::StationReadings& readings) {
    for (const GaugeFill& fill : barometer_fills) {
        std::string& line = line_at(lines, fill.line);
        // The value is written whole, including its point, so the template's point at column 30 is
        // replaced rather than kept.
        put(line, gauge.barometer, 5, fill.format(cut(readings, fill.field)));
        if (contains(readings.reply(fill.field.command), "M")) {
            // Two characters go over the "in" of "in.", and the template's full stop stays behind
            // them: the row reads "mb.".
            put(line, gauge.barometer_unit, 2, "mb");
        }
    }
    for (const ReplyFill& fill : barometer_dates) {
        put_date_time(line_at(lines, fill.line), readings.reply(fill.command), gauge.date,
                      gauge.time);
    }
    for (const GaugeFill& fill : rain_fills) {
        std::string& line = line_at(lines, fill.line);
        // Six characters from column 63 put the point of "  1.25" at column 66, where the template
        // has its own.
        put(line, gauge.rain, 6, fill.format(cut(readings, fill.field)));
        if (contains(readings.reply(fill.field.command), "C")) {
            put(line, gauge.rain_unit, 2, "cm");
        }
    }
    std::string_view alert = no_alert;
    for (const AlertChoice& choice : alerts) {
        // The whole reply must match, so a longer reply that merely contains "F" does not select
        // the fog text. The listed replies differ from each other, so at most one matches and
        // their order is of no importance.
        if (readings.reply("ATRA") == choice.reply) {
            alert = choice.text;
        }
    }
    put(line_at(lines, alert_line), gauge.alert, 36, alert);
}

Lines build_report(const readings::StationReadings& station, readings::UnitSystem units) {
    Lines lines;
    // The templates must be laid down before the fills, which write only their own columns and
    // count on labels, units and bars being there already.
    for (std::size_t i = 0; i < report_lines; ++i) {
        lines[i] = build_line(templates[i]);
    }
    // Converted once for the whole page and used by all fills, while the original stays at hand
    // for the heat-humidity index.
    const readings::StationReadings shown = readings::readings_in_units(station, units);
    fill_temperatures(lines, station, shown, units);
    fill_wind(lines, shown, units);
    fill_pairs(lines, shown, humidity_fills, false);
    fill_pair_dates(lines, shown, humidity_dates);
    fill_gauges(lines, shown);
    return lines;
}

// Writes a line in its style's segments and ends it; false once the caller asked to stop.
bool print_line(ReportOutput& out, std::string_view line, Style style) {
    for (const StyleDefinition& definition : styles) {
        if (definition.style != style) {
            continue;
        }
        const auto& segments = definition.segments;
        for (std::size_t i = 0; i < segments.size() && segments[i].first != 0; ++i) {
            const bool last = i + 1 == segments.size() || segments[i + 1].first == 0;
            // The end is exclusive and counted from 1. In a reading row the segment from 8 ends at
            // 28, so substr(7, 20) writes columns 8 to 27; the last one starts at 77 and ends at
            // 78, a single character for the right bar. The line must reach to the last start, or
            // substr would throw.
            const std::size_t end = last ? line.size() + 1 : segments[i + 1].first;
            out.set_colour(segments[i].colour);
            out.write_text(line.substr(segments[i].first - 1, end - segments[i].first));
        }
    }
    out.end_line();
    // Asked only after the line is ended, so a stopped report breaks off behind a complete line
    // and not in the middle of a colour segment.
    return !out.stop_requested();
}

}  // namespace

void show_weather_report(ReportOutput& out, std::array<std::string, 3>& headers,
                         const readings::StationReadings& readings, readings::UnitSystem units) {
    // Must come first: a request left over from earlier output would otherwise end this report
    // right after the title box.
    out.clear_stop_request();
    out.new_page();
    draw_title_box(out, headers, readings);
    // The first test keeps the heading from being printed when the stop came during the title box;
    // print_line reports one that came during the heading.
    if (out.stop_requested() ||
        !print_line(out, build_line(temperature_heading), temperature_heading.style)) {
        return;
    }
    const Lines lines = build_report(readings, units);
    std::size_t next_pause = 0;
    for (std::size_t number = 1; number <= report_lines; ++number) {
        if (!print_line(out, lines[number - 1], templates[number - 1].style)) {
            return;
        }
        if (next_pause < pause_after_lines.size() && number == pause_after_lines[next_pause]) {
            ++next_pause;
            out.paging_prompt();
            // The prompt needs its own check, because the one in print_line ran before it; without
            // this, a stop given at the prompt would still let one more line out.
            if (out.stop_requested()) {
                return;
            }
        }
    }
}

}  // namespace brelon::report
