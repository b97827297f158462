// How a value is written as a reply's number: the digits and sign of the reply's form
// (readings/reply_forms.h), the decimal point implied, within the range the door reads rightly.
#pragma once

#include <optional>
#include <string>

#include "readings/reply_forms.h"

namespace brelon::readings {

// How a quantity's value is scaled into its form's digits.
struct Scale {
    int places = 0;  // implied decimal places: 29.99 in four digits is "2999"
    // The range, in units of the last digit, that the door shows rightly.
    long long lowest = 0;
    long long highest = 999;
    // A value this close to a half of the last digit (in its units) is taken as the half.
    double half_tolerance = 1e-3;
};

// The value in units of the last digit, halves away from zero. Conversions of measured values
// between units leave noise far below a thousandth of a digit, so by default a value that
// close to a half is taken as the half; a value converted from a reply's own digits needs
// a tolerance of rounding errors only.
std::optional<long long> in_last_digits(double value, int places, double half_tolerance = 1e-3);

// The value in the form's digits; nullopt when it is not a number or does not fit the scale's
// range or the form.
std::optional<std::string> number_text(const NumberForm& form, const Scale& scale, double value);

}  // namespace brelon::readings
