/*
 * Turns the fields cut from station replies into fixed-width text for the report. The numeric
 * formatters answer a no-data field with an N/A text of their full width; otherwise they join
 * blanks, sign and magnitude and keep the last characters, so the blanks fill up short numbers.
 * Dates are cut from the reply by position, and wind directions are looked up in a table of
 * sectors.
 */
#include "report/fields.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>

#include "platform/text.h"
#include "readings/reply_fields.h"

namespace brelon::report {

namespace {

using platform::contains;
using readings::cut_field;
using readings::is_no_data;
using readings::numeric_value;

// The last n characters of a text, or all of it when it is shorter.
std::string last_chars(std::string_view text, std::size_t n) {
    return std::string(text.size() > n ? text.substr(text.size() - n) : text);
}

std::string level_sign(std::string_view field) {
    return contains(field, "-") ? "-" : " ";
}

// A change of zero gets a blank even when the field carries a sign, as in "+000".
std::string change_sign(std::string_view field) {
    if (numeric_value(field) == 0) {
        return " ";
    }
    return contains(field, "-") ? "-" : "+";
}

double hundreds_part(std::string_view field) {
    return std::floor(std::fabs(numeric_value(field)) / 100);
}

// Whole part of two places, the point, and the field's own last two characters.
std::string pressure(std::string_view field, const std::string& sign) {
    // The hundredths are copied as text, which keeps their leading zero: "2999" gives "29.99", and
    // a change of "+005" gives "+0.05".
    return last_chars("  " + sign + magnitude_text(hundreds_part(field)), 2) + "." +
           last_chars(field, 2);
}

struct CompassSector {
    double above;  // the name holds for whole degrees greater than this
    std::string_view name;
};

// The order must stay ascending, because compass_point takes the last sector whose bound is
// passed.
constexpr std::array<CompassSector, 16> compass_sectors{{
    {12, "NNE"},
    {34, "NE "},
    {56, "ENE"},
    {78, "E  "},
    {101, "ESE"},
    {123, "SE "},
    {145, "SSE"},
    {167, "S  "},
    {191, "SSW"},
    {213, "SW "},
    {235, "WSW"},
    {257, "W  "},
    {281, "WNW"},
    {303, "NW "},
    {325, "NNW"},
    {347, "N  "},
}};

}  // namespace

std::string magnitude_text(double x) {
    double magnitude = std::fabs(x);
    if (std::isnan(magnitude)) {
        magnitude = 0;
    } else if (std::isinf(magnitude)) {
        magnitude = DBL_MAX;
    }
    // DBL_MAX in plain decimal takes 309 digits.
    std::array<char, 400> buffer{};
    // Without a precision this writes the shortest digits that read back as the same value, so 3.0
    // becomes "3".
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::fixed);
    if (error != std::errc{}) {
        return "0";
    }
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    // A fraction loses its leading zero, 0.5 becoming ".5"; a plain "0" has no point and stays.
    if (text.starts_with("0.")) {
        text.remove_prefix(1);
    }
    return std::string(text);
}

std::string format_level3(std::string_view field) {
    if (is_no_data(field)) {
        return "N/A";
    }
    // "-05" is joined as "  -5" and cut to " -5", the sign next to the digit.
    return last_chars("  " + level_sign(field) + magnitude_text(numeric_value(field)), 3);
}

std::string format_change3(std::string_view field) {
    if (is_no_data(field)) {
        return "N/A";
    }
    return last_chars("  " + change_sign(field) + magnitude_text(numeric_value(field)), 3);
}

std::string format_speed4(std::string_view field) {
    if (is_no_data(field)) {
        return " N/A";
    }
    return last_chars("    " + magnitude_text(numeric_value(field)), 4);
}

std::string format_pressure5(std::string_view field) {
    if (is_no_data(field)) {
        return " N/A ";
    }
    return pressure(field, level_sign(field));
}

std::string format_pressure_change5(std::string_view field) {
    if (is_no_data(field)) {
        return " N/A ";
    }
    return pressure(field, change_sign(field));
}

std::string format_rain6(std::string_view field) {
    if (is_no_data(field)) {
        return "  N/A ";
    }
    // "0123" gives "  1" and "23", together "  1.23".
    return last_chars("    " + magnitude_text(hundreds_part(field)), 3) + "." +
           last_chars(field, 2);
}

DateTime split_date_time(std::string_view reply) {
    std::size_t slash = reply.find('/');
    // Positions count from 1: the date needs two characters in front of the "/".
    std::size_t position = slash == std::string_view::npos ? 0 : slash + 1;
    // A reading the station does not have was never reached: no date, no time.
    if (position < 3 || is_no_data(reply)) {
        return {"  /  ", "  :  :  "};
    }
    // In "TH+091 07/14 13:02:45" the slash is character 10, so the date is characters 8 to 12 and
    // the time 14 to 21.
    return {cut_field(reply, position - 2, position + 2),
            cut_field(reply, position + 4, position + 11)};
}

std::string compass_point(std::string_view field) {
    double degrees = round_half_even(numeric_value(field));
    // North holds up to and including 12 degrees, and again above 347.
    std::string_view name = "N  ";
    for (const CompassSector& sector : compass_sectors) {
        if (degrees > sector.above) {
            name = sector.name;
        }
    }
    return std::string(name);
}

double round_half_even(double value) {
    double below = std::floor(value);
    double rest = value - below;
    // An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4. The test is against 0
    // because fmod of a negative odd number is -1.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2.0) != 0)) {
        return below + 1;
    }
    return below;
}

}  // namespace brelon::report
