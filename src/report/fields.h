// Turning station reply fields into the report's fixed-width readings: the six formatters, the
// date and time of an extreme, compass points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelon::report {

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
// or later, or in a reply marked as no data: "  /  " and "  :  :  ". Either text is shorter
// when the reply ends early.
DateTime split_date_time(std::string_view reply);

// The three-character direction name ("N  ", "NNE", ...) of a field holding degrees.
std::string compass_point(std::string_view field);

// A value rounded to the nearest whole number, halves to the even neighbour.
double round_half_even(double value);

}  // namespace brelon::report
