/*
 * Looks up unit suffixes, turns JSON values into finite numbers or short log texts, and reduces a
 * pressure to sea level; the functions share no state.
 */
#include "bridge/field_units.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace brelon::bridge {

const UnitConversion* unit_named(std::span<const UnitConversion> units, std::string_view suffix) {
    const auto found = std::find_if(units.begin(), units.end(), [&](const UnitConversion& unit) {
        return unit.suffix == suffix;
    });
    return found != units.end() ? &*found : nullptr;
}

std::optional<double> number_in(const nlohmann::json& value, bool texts_too) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (texts_too && value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, number);
        // The whole text must be used up: "12.5" passes, "12.5 hPa" stops early and is refused.
        if (text.empty() || error != std::errc() || stop != end) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // from_chars takes "inf" and "nan" as numbers, so finiteness is checked apart.
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::string value_excerpt(const nlohmann::json& value) {
    return value.is_structured() ? std::string("an ") + value.type_name() : value.dump();
}

double sea_level_pressure(double station_hpa, double altitude_m) {
    constexpr double lapse_k_per_m = 0.0065;
    constexpr double sea_level_k = 288.15;
    constexpr double exponent = 5.25588;
    // At 0 m the factor is 1; at 100 m it is about 1.0119, so 1000 hPa becomes about 1011.9.
    return station_hpa * std::pow(1 - lapse_k_per_m * altitude_m / sea_level_k, -exponent);
}

}  // namespace brelon::bridge
