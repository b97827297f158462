// What a source's message says once its own field names and units are read: the measurements of
// one sensor at one time, in the bridge's units, before the checks and the sensor roles decide
// which of them become readings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/reading.h"

namespace brelon::bridge {

struct Measurement {
    // Where the value goes by default. An rtl_433 sensor only says "temperature": it is taken as
    // outdoor unless the sensor is assigned the indoor role.
    Quantity quantity = Quantity::outdoor_temperature;
    double value = 0;
    std::optional<double> direction_deg;
    bool operator==(const Measurement&) const = default;
};

struct SensorEvent {
    std::string sensor;  // "MODEL/ID", or "weewx"
    Seconds time{};
    std::vector<Measurement> measurements;
    // A running rain total (mm) the intake turns into what fell since the sensor's last one.
    std::optional<double> rain_total_mm;
    // weewx says itself which readings are inside ones; an rtl_433 sensor's role decides.
    bool places_its_readings = false;
    // The sensor's full identity and raw values, for telling a repeated transmission.
    std::string repeat_key;
};

// Why a message, or one value of it, was skipped.
enum class SkipReason {
    not_json_object,
    not_a_reading,  // an object of neither source's kind
    time_unreadable,
    not_a_number,
    unit_unknown,
    out_of_bounds,
    time_ahead,
    time_too_old,
    rain_counter_restarted,
    line_too_long,
};

inline constexpr std::size_t skip_reason_count = 10;

std::string_view skip_reason_text(SkipReason reason);

struct Skip {
    SkipReason reason;
    std::string detail;  // what was skipped, for the log
};

// A message as a parser read it: the event, if any of it could be read, and what it skipped.
struct ParsedMessage {
    std::optional<SensorEvent> event;
    std::vector<Skip> skips;
};

}  // namespace brelon::bridge
