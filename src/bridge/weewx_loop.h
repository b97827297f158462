// weewx's loop messages as its MQTT extension publishes them: one JSON object of texts (numbers
// are taken too), "dateTime" in epoch seconds, each field named by its base and the unit suffix
// of the unit system weewx was told to use (US, METRIC, METRICWX).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "bridge/sensor_event.h"

namespace brelon::bridge {

// The sensor name weewx's readings carry.
inline constexpr std::string_view weewx_sensor = "weewx";

// Whether an object is a weewx message rather than an rtl_433 event: it has "dateTime".
bool is_weewx_message(const nlohmann::json& object);

// Reads one loop message. Rain comes per interval ("rain_*"); a message with only the day's
// total ("dayRain_*") gives that as a running total instead. The barometer is already reduced
// to sea level.
ParsedMessage parse_weewx_message(const nlohmann::json& message);

}  // namespace brelon::bridge
