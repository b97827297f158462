/*
 * Turns one JSON object into a ParsedMessage in two steps: parse_weewx_message settles the time
 * first and gives up the whole message without one, then a fresh MessageReader walks the keys.
 * Plain quantities go straight into the event, while directions and the day's rain wait in the
 * reader's fields until the last key has been seen, so the order of keys does not matter. A known
 * field that cannot be read costs only itself: it is recorded as a skip and the others go on.
 */
#include "bridge/weewx_loop.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "bridge/field_units.h"

namespace brelon::bridge {

namespace {

using nlohmann::json;

enum class Field { quantity, wind_direction, gust_direction, day_rain };

struct FieldName {
    std::string_view base;
    Field field;
    Quantity quantity;  // for Field::quantity
    std::span<const UnitConversion> units;
};

constexpr UnitConversion temperature_units[] = {{"C", 1, 0}, fahrenheit};
constexpr UnitConversion speed_units[] = {
    {"mps"}, {"kph", m_s_per_km_h}, {"mph", m_s_per_mph}, {"knot", m_s_per_knot}};
constexpr UnitConversion pressure_units[] = {{"mbar"}, {"hPa"}, {"inHg", hpa_per_inhg}};
// The number is the factor to the base unit, so a rain text of 1.2 in cm is kept as 12 mm; an
// entry without one is in the base unit already.
constexpr UnitConversion rain_units[] = {{"mm"}, {"cm", 10}, {"in", mm_per_inch}};
constexpr UnitConversion rate_units[] = {
    {"mm_per_hour"}, {"cm_per_hour", 10}, {"inch_per_hour", mm_per_inch}};

// A key that matches no row here is passed over without a skip, so a new field needs a row before
// it has any effect.
constexpr FieldName field_names[] = {
    {"outTemp", Field::quantity, Quantity::outdoor_temperature, temperature_units},
    {"outHumidity", Field::quantity, Quantity::outdoor_humidity, unitless},
    {"inTemp", Field::quantity, Quantity::indoor_temperature, temperature_units},
    {"inHumidity", Field::quantity, Quantity::indoor_humidity, unitless},
    {"barometer", Field::quantity, Quantity::pressure, pressure_units},
    {"windSpeed", Field::quantity, Quantity::wind_average, speed_units},
    {"windGust", Field::quantity, Quantity::wind_gust, speed_units},
    {"windDir", Field::wind_direction, Quantity::wind_average, unitless},
    {"windGustDir", Field::gust_direction, Quantity::wind_gust, unitless},
    {"rain", Field::quantity, Quantity::rain, rain_units},
    {"rainRate", Field::quantity, Quantity::rain_rate, rate_units},
    {"dayRain", Field::day_rain, Quantity::rain, rain_units},
};

// Holds the state of one message. A reader serves a single read, since the flags and held values
// are not reset and the result is moved out at the end.
class MessageReader {
  public:
    ParsedMessage read(const json& message, Seconds time) {
        parsed_.event.emplace();
        SensorEvent& out = *parsed_.event;
        out.sensor = weewx_sensor;
        out.time = time;
        out.places_its_readings = true;
        for (const auto& [key, value] : message.items()) {
            std::string_view suffix;
            const FieldName* name = field_named<FieldName>(key, field_names, suffix);
            if (name != nullptr) {
                read_field(*name, key, suffix, value);
            }
        }
        // The day's total stands in only when no interval rain was stored; giving both would
        // report the same rain twice. An interval field that was skipped does not count, so the
        // total is then still used. Without either, the total stays empty.
        if (!interval_rain_) {
            out.rain_total_mm = day_rain_;
        }
        // Must follow the loop: a direction key may come before or after the speed it belongs to.
        attach_directions(out);
        return std::move(parsed_);
    }

  private:
    void read_field(const FieldName& name, const std::string& key, std::string_view suffix,
                    const json& value) {
        // The unit is looked up before the value is read, so a field with both an unknown suffix
        // and a bad value gives one skip, for the unit.
        const UnitConversion* unit = unit_named(name.units, suffix);
        if (unit == nullptr) {
            parsed_.skips.push_back({SkipReason::unit_unknown, key + " from weewx"});
            return;
        }
        const auto number = number_in(value, true);
        if (!number) {
            parsed_.skips.push_back(
                {SkipReason::not_a_number, key + " " + value_excerpt(value) + " from weewx"});
            return;
        }
        const double converted = unit->to_base(*number);
        switch (name.field) {
            case Field::quantity:
                parsed_.event->measurements.push_back({name.quantity, converted, std::nullopt});
                // Set once and kept: later fields of other quantities must not clear it.
                interval_rain_ = interval_rain_ || name.quantity == Quantity::rain;
                break;
            case Field::wind_direction:
                wind_direction_ = converted;
                break;
            case Field::gust_direction:
                gust_direction_ = converted;
                break;
            case Field::day_rain:
                day_rain_ = converted;
                break;
        }
    }

    // A gust without a direction of its own blows from the wind's.
    void attach_directions(SensorEvent& out) const {
        for (Measurement& measurement : out.measurements) {
            if (measurement.quantity == Quantity::wind_average) {
                measurement.direction_deg = wind_direction_;
            } else if (measurement.quantity == Quantity::wind_gust) {
                // With windDir 270 and no windGustDir the gust gets 270; with neither, the
                // direction stays empty.
                measurement.direction_deg = gust_direction_ ? gust_direction_ : wind_direction_;
            }
        }
    }

    ParsedMessage parsed_;
    bool interval_rain_ = false;
    std::optional<double> wind_direction_;
    std::optional<double> gust_direction_;
    std::optional<double> day_rain_;
};

}  // namespace

bool is_weewx_message(const json& object) {
    return object.contains("dateTime");
}

ParsedMessage parse_weewx_message(const json& message) {
    const json& date_time = message.at("dateTime");
    const auto epoch = number_in(date_time, true);
    // The range check comes before the cast below, which would be undefined for a value too large
    // for long long. Zero and 1e11 themselves are accepted.
    if (!epoch || *epoch < 0 || *epoch > 1e11) {
        return {std::nullopt,
                {{SkipReason::time_unreadable,
                  "dateTime " + value_excerpt(date_time) + " from weewx"}}};
    }
    // Fractions of a second are dropped: 1700000000.9 becomes 1700000000.
    const Seconds time(std::chrono::seconds(static_cast<long long>(std::floor(*epoch))));
    return MessageReader().read(message, time);
}

}  // namespace brelon::bridge
