// The fields of a station reply as every reader of the readings cuts them: by position, with
// their numeric values and the station's mark for a reading it does not have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelon::readings {

// A field marked with this text anywhere is a no-data field, shown as N/A.
inline constexpr std::string_view no_data_marker = "-32768";

// Characters `first` to `last` of `reply`, counting from 1; a cut past the end of the reply
// is shorter, or empty. Every field of a reply that holds the no-data mark is the mark.
std::string cut_field(std::string_view reply, std::size_t first, std::size_t last);
// Character `first` to the end of `reply`.
std::string cut_field_to_end(std::string_view reply, std::size_t first);

bool is_no_data(std::string_view field);

// The decimal number the field begins with after leading blanks: an optional sign, digits,
// an optional point and fraction digits. A field without one has the value 0.
double numeric_value(std::string_view field);

}  // namespace brelon::readings
