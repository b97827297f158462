// Reading a source's field names as a base name and a unit suffix ("outTemp" + "F",
// "wind_avg" + "km_h") through tables, converting values to the bridge's units, and reducing a
// station's pressure to sea level.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brelon::bridge {

// A unit suffix and how a value in it becomes the bridge's unit: value * scale + offset.
struct UnitConversion {
    std::string_view suffix;
    double scale = 1;
    double offset = 0;
    double to_base(double value) const { return value * scale + offset; }
};

inline constexpr double mm_per_inch = 25.4;
inline constexpr double m_s_per_mph = 0.44704;
inline constexpr double m_s_per_km_h = 1 / 3.6;
inline constexpr double m_s_per_knot = 1852.0 / 3600.0;
inline constexpr double hpa_per_inhg = 33.8638866667;
inline constexpr UnitConversion fahrenheit{"F", 5.0 / 9.0, -160.0 / 9.0};
// The one unit of a field named without a suffix (a humidity, a direction).
inline constexpr UnitConversion unitless[] = {{"", 1, 0}};

// The field of `table` whose base `key` is, alone or followed by "_" and a suffix; the longest
// base wins ("rain_rate_mm_h" is rain_rate's, not rain's). Field needs members `base` and
// `units` (a span of UnitConversion). `suffix` gets what follows the base and its "_".
template <typename Field>
const Field* field_named(std::string_view key, std::span<const Field> table,
                         std::string_view& suffix) {
    const Field* found = nullptr;
    for (const Field& field : table) {
        const bool alone = key == field.base;
        const bool suffixed = key.size() > field.base.size() + 1 && key.starts_with(field.base) &&
                              key[field.base.size()] == '_';
        if ((alone || suffixed) && (found == nullptr || field.base.size() > found->base.size())) {
            found = &field;
            suffix = alone ? std::string_view() : key.substr(field.base.size() + 1);
        }
    }
    return found;
}

// The unit of `units` with this suffix; nullptr for a unit not known.
const UnitConversion* unit_named(std::span<const UnitConversion> units, std::string_view suffix);

// A JSON value as a number: a number, or (with `texts_too`) a text that is one whole finite
// number; nullopt otherwise.
std::optional<double> number_in(const nlohmann::json& value, bool texts_too);

// A value as the log shows it: a number or text as it is, an array or object by its kind only
// (one may be nested deeper than is worth printing).
std::string value_excerpt(const nlohmann::json& value);

// A station's (absolute) pressure reduced to sea level by the international standard
// atmosphere's barometric formula for the troposphere: p0 = p (1 - L h / T0)^(-g M / (R L)),
// L = 0.0065 K/m, T0 = 288.15 K, exponent 5.25588.
double sea_level_pressure(double station_hpa, double altitude_m);

}  // namespace brelon::bridge
