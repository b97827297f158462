/*
 * Turns one message into checked readings and delivers them together. The text is parsed as JSON,
 * given to the parser its fields call for, and the resulting event passes the time check, the
 * repeat filter, the rain counter and then, for each measurement, the bounds and the sensor's
 * role. What fails a check here is counted through skipped_, and one bad measurement does not cost
 * the event its others. The repeat filter and the rain counters carry state from message to
 * message, so the order of the steps matters.
 */
#include "bridge/intake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "bridge/weewx_loop.h"

namespace brelon::bridge {

namespace {

using namespace std::chrono_literals;

constexpr auto furthest_ahead = 10min;

// What the world can measure; a value outside it is a sensor's or a decoder's fault.
struct Bounds {
    Quantity quantity;
    double lowest;
    double highest;
};

// A quantity that a parser newly yields needs a row here, because within_bounds uses the row it
// finds without a further test. Both ends are allowed values.
constexpr Bounds physical_bounds[] = {
    {Quantity::outdoor_temperature, -90, 70},
    {Quantity::indoor_temperature, -90, 70},
    {Quantity::outdoor_humidity, 0, 100},
    {Quantity::indoor_humidity, 0, 100},
    {Quantity::pressure, 800, 1100},
    {Quantity::wind_average, 0, 120},
    {Quantity::wind_gust, 0, 120},
    // More than the world's records for a reading's interval and for an hour's rate.
    {Quantity::rain, 0, 1000},
    {Quantity::rain_rate, 0, 2000},
};

std::string value_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

// The roles are built from settings_, not from the parameter, which has been moved from by then;
// settings_ must therefore stay declared before roles_.
Intake::Intake(IntakeSettings settings, platform::Log& log, const platform::Clock& clock,
               Deliver deliver)
    : settings_(std::move(settings)),
      clock_(clock),
      deliver_(std::move(deliver)),
      skipped_(log, clock),
      roles_(settings_.sensors, log) {}

void Intake::take_message(std::string_view text) {
    // The false turns exceptions off: bad JSON comes back as a discarded value. A valid array or
    // bare number is refused with it.
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        skipped_.skip({SkipReason::not_json_object, std::string(text)});
        return;
    }
    const Seconds now = std::chrono::floor<std::chrono::seconds>(clock_.wall_now());
    ParsedMessage parsed;
    if (is_rtl433_event(message)) {
        parsed = parse_rtl433_event(message, {settings_.altitude_m, settings_.local_time}, now);
    } else if (is_weewx_message(message)) {
        parsed = parse_weewx_message(message);
    } else {
        skipped_.skip({SkipReason::not_a_reading, std::string(text)});
        return;
    }
    // A message can bring both skips and an event, so the skips are counted without giving up the
    // rest.
    for (const Skip& skip : parsed.skips) {
        skipped_.skip(skip);
    }
    if (parsed.event) {
        take_event(std::move(*parsed.event));
    }
}

void Intake::take_overlong_line() {
    skipped_.skip({SkipReason::line_too_long, ""});
}

void Intake::take_event(SensorEvent event) {
    // The order keeps an event with a refused time out of the repeat filter's memory. Events that
    // place their own readings bypass the filter.
    if (!time_acceptable(event) || (!event.places_its_readings && repeats_.repeated(event))) {
        return;
    }
    // After the repeat filter, so that a repeat does not reach the rain counter, and before the
    // loop, so that the rain it adds is checked and placed like the other measurements.
    add_rain(event);
    std::vector<Reading> accepted;
    for (Measurement& measurement : event.measurements) {
        if (!within_bounds(event, measurement)) {
            continue;
        }
        const auto quantity =
            roles_.place(event.sensor, measurement.quantity, event.places_its_readings);
        if (quantity) {
            accepted.push_back(Reading{*quantity, measurement.value, measurement.direction_deg,
                                       event.time, event.sensor});
        }
    }
    if (!accepted.empty()) {
        // The span points into a local vector and is valid only during the call.
        deliver_(accepted);
    }
}

bool Intake::time_acceptable(const SensorEvent& event) {
    // In whole seconds, the unit of the event's time, so that no time is turned into the
    // clock's finer unit.
    const Seconds now = std::chrono::floor<std::chrono::seconds>(clock_.wall_now());
    const Seconds oldest = now - std::chrono::days(settings_.keep_days);
    // Both limits are themselves accepted: at 12:00:00 a time of 12:10:00 passes and 12:10:01 is
    // too far ahead.
    const auto reason = event.time > now + furthest_ahead ? SkipReason::time_ahead
                        : event.time < oldest             ? SkipReason::time_too_old
                                                          : std::optional<SkipReason>();
    if (reason) {
        const auto epoch = event.time.time_since_epoch().count();
        skipped_.skip({*reason, "time " + std::to_string(epoch) + " from " + event.sensor});
    }
    return !reason;
}

// Turns the sensor's running total into the rain fallen since its last one. A step without an
// amount adds no measurement, which differs from an amount of zero.
void Intake::add_rain(SensorEvent& event) {
    if (!event.rain_total_mm) {
        return;
    }
    const RainTotals::Step step = rain_.take(event.sensor, *event.rain_total_mm);
    if (step.restarted) {
        skipped_.skip({SkipReason::rain_counter_restarted,
                       value_text(*event.rain_total_mm) + " mm from " + event.sensor});
    }
    if (step.fallen_mm) {
        event.measurements.push_back({Quantity::rain, *step.fallen_mm, std::nullopt});
    }
}

// May change the measurement: a direction outside 0 to 360 is counted and removed while the value
// stays, and 360 becomes 0 so that north has one form. Only a value out of bounds makes it return
// false.
bool Intake::within_bounds(const SensorEvent& event, Measurement& measurement) {
    const auto* bounds =
        std::find_if(std::begin(physical_bounds), std::end(physical_bounds),
                     [&](const Bounds& b) { return b.quantity == measurement.quantity; });
    // A NaN fails these comparisons and so counts as out of bounds.
    const bool inside = measurement.value >= bounds->lowest && measurement.value <= bounds->highest;
    const auto& direction = measurement.direction_deg;
    const std::string what = std::string(quantity_name(measurement.quantity));
    if (!inside) {
        skipped_.skip({SkipReason::out_of_bounds,
                       what + " " + value_text(measurement.value) + " from " + event.sensor});
        return false;
    }
    if (direction && (*direction < 0 || *direction > 360)) {
        skipped_.skip({SkipReason::out_of_bounds,
                       what + " direction " + value_text(*direction) + " from " + event.sensor});
        measurement.direction_deg.reset();
    } else if (direction && *direction == 360) {
        measurement.direction_deg = 0;
    }
    return true;
}

}  // namespace brelon::bridge
