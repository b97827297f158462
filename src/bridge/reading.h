// One reading of one quantity as the bridge keeps it: what the sources' events are turned into,
// what the history stores and what the station's answers are computed from. Values are in
// metric base units whatever the source sent; the answers convert them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brelon::bridge {

enum class Quantity {
    outdoor_temperature,  // degrees C
    outdoor_humidity,     // percent
    indoor_temperature,   // degrees C
    indoor_humidity,      // percent
    pressure,             // hPa, reduced to sea level
    wind_average,         // m/s, with the direction it blows from
    wind_gust,            // m/s, with the direction it blows from
    rain,                 // mm fallen since the sensor's reading before this one
    rain_rate,            // mm/h, as the sensor measured it
};

inline constexpr Quantity all_quantities[] = {
    Quantity::outdoor_temperature,
    Quantity::outdoor_humidity,
    Quantity::indoor_temperature,
    Quantity::indoor_humidity,
    Quantity::pressure,
    Quantity::wind_average,
    Quantity::wind_gust,
    Quantity::rain,
    Quantity::rain_rate,
};

using Seconds = std::chrono::sys_seconds;

struct Reading {
    Quantity quantity = Quantity::outdoor_temperature;
    double value = 0;
    std::optional<double> direction_deg;  // wind only: 0-360, where it blows from
    Seconds time{};                       // when the sensor measured it
    std::string sensor;                   // "MODEL/ID" of an rtl_433 sensor, "weewx" for weewx
};

// The quantity's name in logs and in the history ("outdoor_temperature").
std::string_view quantity_name(Quantity quantity);
// The quantity a name stands for; nullopt for a name that is none.
std::optional<Quantity> quantity_named(std::string_view name);

}  // namespace brelon::bridge
