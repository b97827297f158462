// rtl_433's JSON events (`rtl_433 -F json`, or its MQTT events): the sensor "MODEL/ID", the
// time in either of rtl_433's forms, and the weather fields under rtl_433's names and units.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <ctime>
#include <optional>

#include "bridge/sensor_event.h"

namespace brelon::bridge {

// A local date and time (tm_isdst -1) as a point in time: the machine's zone by default; tests
// give one of their own.
using LocalTimeReader = std::optional<Seconds> (*)(std::tm local);
std::optional<Seconds> machine_local_time(std::tm local);

struct Rtl433Settings {
    double altitude_m = 0;  // where the sensors' pressures are measured
    LocalTimeReader local_time = machine_local_time;
};

// Whether an object is an rtl_433 event rather than a weewx message: it names its model.
bool is_rtl433_event(const nlohmann::json& object);

// Reads one rtl_433 event. A sensor with a channel is "MODEL/CHANNEL" (the channel is set on
// the sensor and survives a battery change, its random id does not), else "MODEL/ID". `now` is
// the time of an event without one. Pressures are reduced to sea level.
ParsedMessage parse_rtl433_event(const nlohmann::json& event, const Rtl433Settings& settings,
                                 Seconds now);

// rtl_433's time: unix seconds (`-M time:unix`, a text or a number, with or without a
// fraction) or a date and time ("2026-12-25 10:00:00", also with "T", a fraction or a zone
// offset); a time without offset is local.
std::optional<Seconds> rtl433_time(const nlohmann::json& value, LocalTimeReader local_time);

}  // namespace brelon::bridge
