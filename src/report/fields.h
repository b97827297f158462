// Turning station reply texts into the report's fixed-width readings: fields cut by position,
// their numeric values, the six formatters, the date and time of an extreme, compass points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelon::report {

// A field marked with this text anywhere is a no-data field, shown as N/A.
inline constexpr std::string_view no_data_marker = "-32768";

// Characters `first` to `last` of `reply`, counting from 1; a cut past the end of the reply
// is shorter, or empty.
std::string cut_field(std::string_view reply, std::size_t first, std::size_t last);
// Character `first` to the end of `reply`.
std::string cut_field_to_end(std::string_view reply, std::size_t first);

bool is_no_data(std::string_view field);

// The decimal number the field begins with after leading blanks: an optional sign, digits,
// an optional point and fraction digits. A field without one has the value 0.
double numeric_value(std::string_view field);

// |x| as plain decimal text without sign or exponent, in its shortest form, and without a
// zero before the point below 1: 72 -> "72", 0.5 -> ".5", 2.5 -> "2.5".
std::string magnitude_text(double x);

// Each formatter returns a text of its width (or shorter when the field is shorter than
// the two digits copied behind a point); a no-data field gives the formatter's N/A form.
std::string format_level3(std::string_view field);            // " 72", " -5"; "N/A"
std::string format_change3(std::string_view field);           // " +3", "-12", "  0"; "N/A"
std::string format_speed4(std::string_view field);            // "  12"; " N/A"
std::string format_pressure5(std::string_view field);         // "29.92", " 9.95"; " N/A "
std::string format_pressure_change5(std::string_view field);  // "+0.05", " 0.00"; " N/A "
std::string format_rain6(std::string_view field);             // "  1.25"; "  N/A "

struct DateTime {
    std::string date;  // 5 characters, "MM/DD"
    std::string time;  // 8 characters, "HH:MM:SS"
};

// The date and time of a whole reply, found around its first "/": the two characters before
// it start the date, the time starts four characters after it. Without a "/" at position 3
// or later: "  /  " and "  :  :  ". Either text is shorter when the reply ends early.
DateTime split_date_time(std::string_view reply);

// The three-character direction name ("N  ", "NNE", ...) of a field holding degrees.
std::string compass_point(std::string_view field);

// A value rounded to the nearest whole number, halves to the even neighbour.
double round_half_even(double value);

}  // namespace brelon::report
