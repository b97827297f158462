/*
 * Writes a value as the digits and sign that a reply's form asks for. number_text has
 * in_last_digits scale and round the value, checks the result against the scale's range and the
 * form's width, and adds the sign last. A value that fails a check gives nullopt, never shortened
 * digits.
 */
#include "readings/reply_numbers.h"

#include <cmath>

namespace brelon::readings {

namespace {

// Past this the scaled value no longer holds whole numbers exactly.
constexpr double largest_scaled = 1e15;

std::string zero_padded(long long magnitude, int digits) {
    std::string text = std::to_string(magnitude);
    // A longer number is left whole, which lets number_text see that it is too wide.
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    }
    return text;
}

}  // namespace

std::optional<long long> in_last_digits(double value, int places, double half_tolerance) {
    const double scaled = value * std::pow(10.0, places);
    // NaN would pass the comparison alone, and the limit also keeps the cast to long long defined.
    if (!std::isfinite(scaled) || std::fabs(scaled) > largest_scaled) {
        return std::nullopt;
    }
    // Rounding the magnitude sends halves away from zero: -2.5 gives -3, and with a tolerance of
    // 0.001 so does -2.4995.
    const auto magnitude =
        static_cast<long long>(std::floor(std::fabs(scaled) + 0.5 + half_tolerance));
    return scaled < 0 ? -magnitude : magnitude;
}

std::optional<std::string> number_text(const NumberForm& form, const Scale& scale, double value) {
    const std::optional<long long> digits =
        in_last_digits(value, scale.places, scale.half_tolerance);
    if (!digits || *digits < scale.lowest || *digits > scale.highest) {
        return std::nullopt;
    }
    const long long magnitude = *digits < 0 ? -*digits : *digits;
    // The minus uses up one place: -5 in three digits is padded to "05" and becomes "-05".
    const int width =
        form.sign == SignStyle::minus_in_width && *digits < 0 ? form.digits - 1 : form.digits;
    const std::string padded = zero_padded(magnitude, width);
    if (static_cast<int>(padded.size()) > width) {
        return std::nullopt;  // a range wider than the form never writes out of it
    }
    switch (form.sign) {
        case SignStyle::none:
            return *digits < 0 ? std::nullopt : std::optional<std::string>(padded);
        case SignStyle::minus_in_width:
            return *digits < 0 ? "-" + padded : padded;
        case SignStyle::always:
            return (*digits < 0 ? "-" : "+") + padded;
    }
    return std::nullopt;
}

}  // namespace brelon::readings
