#include "readings/reply_fields.h"

#include <cfloat>
#include <charconv>

#include "platform/text.h"

namespace brelon::readings {

std::string cut_field(std::string_view reply, std::size_t first, std::size_t last) {
    // A reply marked as no data has no field: what a cut takes from it is the mark, so that
    // a field narrower than the mark ("TH-32768" cut at 3-6) still reads as no data, never as
    // a number.
    if (is_no_data(reply)) {
        return std::string(no_data_marker);
    }
    if (first < 1 || first > reply.size() || last < first) {
        return {};
    }
    return std::string(reply.substr(first - 1, last - first + 1));
}

std::string cut_field_to_end(std::string_view reply, std::size_t first) {
    return cut_field(reply, first, reply.size());
}

bool is_no_data(std::string_view field) {
    return platform::contains(field, no_data_marker);
}

double numeric_value(std::string_view field) {
    std::size_t at = field.find_first_not_of(' ');
    if (at == std::string_view::npos) {
        return 0;
    }
    bool negative = false;
    if (field[at] == '+' || field[at] == '-') {
        negative = field[at] == '-';
        ++at;
    }
    std::string number;
    while (at < field.size() && platform::is_ascii_digit(field[at])) {
        number += field[at++];
    }
    std::string fraction;
    if (at < field.size() && field[at] == '.') {
        ++at;
        while (at < field.size() && platform::is_ascii_digit(field[at])) {
            fraction += field[at++];
        }
    }
    if (number.empty() && fraction.empty()) {
        return 0;
    }
    // Digits on both sides of the point keep the text in the form from_chars reads.
    std::string text = (number.empty() ? "0" : number) + (fraction.empty() ? "" : "." + fraction);
    double value = 0;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Only a run of hundreds of digits gets here: too large saturates, too small is 0.
        value = number.find_first_not_of('0') == std::string::npos ? 0.0 : DBL_MAX;
    }
    return negative ? -value : value;
}

}  // namespace brelon::readings
