// How the station writes a number into a reply: a fixed count of digits with the decimal point
// implied, a sign or none, and the range the door reads rightly; and its mark for a reading it
// does not have.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelon::bridge {

inline constexpr std::string_view no_data_mark = "-32768";

enum class SignStyle {
    none,            // "045": never below zero
    minus_in_width,  // "088", "-05": a minus takes the first digit's place
    always,          // "+002", "-013": a sign, then the digits
};

struct NumberForm {
    int digits = 3;
    SignStyle sign = SignStyle::none;
    int places = 0;  // implied decimal places: 29.99 in four digits is "2999"
    // The range, in units of the last digit, that the form holds and the door shows rightly.
    long long lowest = 0;
    long long highest = 999;
};

// The value in units of the form's last digit, halves away from zero. Conversions between
// units leave noise far below a thousandth of a digit, so a value that close to a half is
// taken as the half.
std::optional<long long> in_last_digits(double value, int places);

// The value in the form's digits; nullopt when it is not a number or does not fit the form.
std::optional<std::string> number_text(const NumberForm& form, double value);

}  // namespace brelon::bridge
