/*
 * Turns one rtl_433 JSON object into a sensor event in metric units. The time is settled first,
 * since an unreadable one rejects the whole event; EventReader then goes through the fields,
 * splits each known name into quantity and unit, and converts the value or notes why it was
 * skipped. Rain leaves as the sensor's running total, apart from the measurements, and the wind
 * direction is joined to the wind speeds at the end. The fields read also build the key by which a
 * repeated transmission is recognised.
 */
#include "bridge/rtl433_event.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>

#include "bridge/field_units.h"

namespace brelon::bridge {

namespace {

using nlohmann::json;

enum class Field {
    temperature,
    humidity,
    wind_average,
    wind_gust,
    direction,
    rain,
    rate,
    pressure
};

struct FieldName {
    std::string_view base;
    Field field;
    std::span<const UnitConversion> units;
};

constexpr UnitConversion temperature_units[] = {{"C", 1, 0}, fahrenheit};
constexpr UnitConversion speed_units[] = {{"m_s"}, {"km_h", m_s_per_km_h}, {"mi_h", m_s_per_mph}};
constexpr UnitConversion direction_units[] = {{"deg"}};
constexpr UnitConversion rain_units[] = {{"mm"}, {"in", mm_per_inch}};
constexpr UnitConversion rate_units[] = {{"mm_h"}, {"in_h", mm_per_inch}};
// One kPa is 10 hPa, so 101.3 kPa becomes 1013 hPa.
constexpr UnitConversion pressure_units[] = {{"hPa"}, {"inHg", hpa_per_inhg}, {"kPa", 10}};

constexpr FieldName field_names[] = {
    {"temperature", Field::temperature, temperature_units},
    {"humidity", Field::humidity, unitless},
    {"wind_avg", Field::wind_average, speed_units},
    {"wind_max", Field::wind_gust, speed_units},
    {"wind_dir", Field::direction, direction_units},
    {"rain", Field::rain, rain_units},
    {"rain_rate", Field::rate, rate_units},
    {"pressure", Field::pressure, pressure_units},
};

struct FieldQuantity {
    Field field;
    Quantity quantity;
};

// Direction and rain have no row because place deals with both before it searches this table; any
// other field without a row would be dropped silently.
constexpr FieldQuantity field_quantities[] = {
    {Field::temperature, Quantity::outdoor_temperature},
    {Field::humidity, Quantity::outdoor_humidity},
    {Field::wind_average, Quantity::wind_average},
    {Field::wind_gust, Quantity::wind_gust},
    {Field::rate, Quantity::rain_rate},
    {Field::pressure, Quantity::pressure},
};

// A string is taken without its JSON quotes; other values, such as a numeric id, go through
// value_excerpt.
std::string identity_text(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value_excerpt(value);
}

// The event must hold "model", which is_rtl433_event tests: reading a missing key of a const json
// object is undefined. The channel goes before the id, so model X with channel 2 and id 77 is
// named "X/2".
std::string sensor_name(const json& event) {
    std::string name = identity_text(event["model"]);
    const auto channel = event.find("channel");
    const auto id = event.find("id");
    if (channel != event.end()) {
        name += "/" + identity_text(*channel);
    } else if (id != event.end()) {
        name += "/" + identity_text(*id);
    }
    return name;
}

// What tells two transmissions of the same sensor apart besides their values.
std::string sensor_identity(const json& event) {
    // The id goes in even where sensor_name uses the channel, so two sensors of one model on one
    // channel share a name but not a repeat key.
    std::string identity;
    for (const char* key : {"model", "id", "channel", "subtype"}) {
        if (const auto found = event.find(key); found != event.end()) {
            identity += identity_text(*found) + "|";
        }
    }
    return identity;
}

// Serves a single event: read moves the result out of the reader. The event and the settings are
// held by reference and must outlive it.
class EventReader {
  public:
    EventReader(const json& event, const Rtl433Settings& settings)
        : event_(event), settings_(settings) {}

    ParsedMessage read(Seconds time) {
        parsed_.event.emplace();
        SensorEvent& out = *parsed_.event;
        out.sensor = sensor_name(event_);
        out.time = time;
        out.repeat_key = sensor_identity(event_);
        for (const auto& [key, value] : event_.items()) {
            read_field(key, value, out);
        }
        // The direction can be attached only after all fields are read, for a speed may come
        // before it: in key order wind_avg precedes wind_dir. Without a direction field the winds
        // keep none.
        for (Measurement& measurement : out.measurements) {
            const bool wind = measurement.quantity == Quantity::wind_average ||
                              measurement.quantity == Quantity::wind_gust;
            if (wind) {
                measurement.direction_deg = direction_;
            }
        }
        return std::move(parsed_);
    }

  private:
    void read_field(const std::string& key, const json& value, SensorEvent& out) {
        std::string_view suffix;
        const FieldName* name = field_named<FieldName>(key, field_names, suffix);
        if (name == nullptr) {
            // Keys that are no measurement, such as "model" or "time", pass without a skip being
            // noted.
            return;
        }
        const UnitConversion* unit = unit_named(name->units, suffix);
        if (unit == nullptr) {
            skip(SkipReason::unit_unknown, key, out);
            return;
        }
        const auto number = number_in(value, false);
        if (!number) {
            skip(SkipReason::not_a_number, key + " " + value_excerpt(value), out);
            return;
        }
        // Only fields that were read enter the key, with the value as it was sent. Two copies that
        // differ just in their time therefore still have equal keys.
        out.repeat_key += key + "=" + value.dump() + ";";
        place(name->field, unit->to_base(*number), out);
    }

    void place(Field field, double value, SensorEvent& out) {
        if (field == Field::direction) {
            direction_ = value;
            return;
        }
        if (field == Field::rain) {
            out.rain_total_mm = value;
            return;
        }
        // The reduction comes after the conversion to hPa, so sea_level_pressure gets the same
        // unit whatever the sensor sent.
        if (field == Field::pressure) {
            value = sea_level_pressure(value, settings_.altitude_m);
        }
        for (const FieldQuantity& entry : field_quantities) {
            if (entry.field == field) {
                out.measurements.push_back({entry.quantity, value, std::nullopt});
            }
        }
    }

    void skip(SkipReason reason, const std::string& what, const SensorEvent& out) {
        parsed_.skips.push_back({reason, what + " from " + out.sensor});
    }

    const json& event_;
    const Rtl433Settings& settings_;
    ParsedMessage parsed_;
    std::optional<double> direction_;
};

// Reads an unsigned decimal number of exactly `width` digits (any width when 0) at `at`.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t width) {
    if (at >= text.size()) {
        return std::nullopt;
    }
    int value = 0;
    const char* begin = text.data() + at;
    const char* end = width ? begin + std::min(width, text.size() - at) : text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    // from_chars accepts a leading minus, so "-5" would otherwise pass as a number two characters
    // wide. Too few digits fail as well: "7:" stops after one where two are wanted. On failure
    // `at` stays where it was.
    if (error != std::errc() || (width && stop != begin + width) || *begin == '+' ||
        *begin == '-') {
        return std::nullopt;
    }
    at += static_cast<std::size_t>(stop - begin);
    return value;
}

// Steps over one character if it is among `any_of`; a caller may ignore the result where the
// character is optional.
bool literal(std::string_view text, std::size_t& at, std::string_view any_of) {
    if (at < text.size() && any_of.find(text[at]) != std::string_view::npos) {
        ++at;
        return true;
    }
    return false;
}

// "+HHMM", "+HH:MM", "-HH", "Z": seconds east of UTC; nullopt when malformed.
std::optional<int> zone_offset(std::string_view text, std::size_t& at) {
    if (literal(text, at, "Z")) {
        return 0;
    }
    const bool east = literal(text, at, "+");
    if (!east && !literal(text, at, "-")) {
        return std::nullopt;
    }
    const int sign = east ? 1 : -1;
    const auto hours = digits(text, at, 2);
    // The colon is optional and so are the minutes: "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and
    // "-05" gives -18000.
    literal(text, at, ":");
    const auto minutes = at < text.size() ? digits(text, at, 2) : std::optional<int>(0);
    if (!hours || !minutes || at != text.size()) {
        return std::nullopt;
    }
    return sign * (*hours * 3600 + *minutes * 60);
}

// Every piece is read in turn from the shared position and the results are judged together, so
// this order of calls is the format itself: "2024-03-05 12:00:00", with a T allowed for the space.
std::optional<Seconds> date_time(std::string_view text, LocalTimeReader local_time) {
    std::size_t at = 0;
    std::tm fields{};
    const auto year = digits(text, at, 4);
    const bool dash1 = literal(text, at, "-");
    const auto month = digits(text, at, 2);
    const bool dash2 = literal(text, at, "-");
    const auto day = digits(text, at, 2);
    const bool gap = literal(text, at, " T");
    const auto hour = digits(text, at, 2);
    const bool colon1 = literal(text, at, ":");
    const auto minute = digits(text, at, 2);
    const bool colon2 = literal(text, at, ":");
    const auto second = digits(text, at, 2);
    if (!(year && dash1 && month && dash2 && day && gap && hour && colon1 && minute && colon2 &&
          second)) {
        return std::nullopt;
    }
    // A fraction is read over and dropped, so "12:00:05.9" counts as second 5; what follows it may
    // still be a zone.
    if (literal(text, at, ".")) {
        digits(text, at, 0);
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                              std::chrono::day(*day)};
    // Years the clock's own time points hold, as the unix seconds' bound does: a time far
    // outside them is no time a sensor measured.
    if (!date.ok() || *year < 1970 || *year > 4999 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    // Text that ends here names no zone and is left to the local time reader. A tm counts years
    // from 1900 and months from 0, so March 2024 is 124 and 2.
    if (at == text.size()) {
        fields.tm_year = *year - 1900;
        fields.tm_mon = *month - 1;
        fields.tm_mday = *day;
        fields.tm_hour = *hour;
        fields.tm_min = *minute;
        fields.tm_sec = *second;
        // A negative value lets mktime work out whether summer time was in force.
        fields.tm_isdst = -1;
        return local_time(fields);
    }
    const auto offset = zone_offset(text, at);
    if (!offset) {
        return std::nullopt;
    }
    // The offset is east of UTC, so it is taken away: 12:00:00+02:00 is 10:00:00 UTC. Second 60,
    // allowed above, carries over, and 23:59:60Z becomes the next midnight.
    return Seconds(sys_days(date)) + hours(*hour) + minutes(*minute) + seconds(*second) -
           seconds(*offset);
}

}  // namespace

// Takes the fields by value because mktime normalises the tm it is given; it reads them in the
// process's own time zone.
std::optional<Seconds> machine_local_time(std::tm local) {
    const std::time_t time = std::mktime(&local);
    if (time == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return Seconds(std::chrono::seconds(time));
}

std::optional<Seconds> rtl433_time(const json& value, LocalTimeReader local_time) {
    if (const auto unix_seconds = number_in(value, true)) {
        // The bound, a time around the year 5138, also keeps the cast below within long long, as
        // converting a larger double would be undefined.
        if (*unix_seconds < 0 || *unix_seconds > 1e11) {
            return std::nullopt;
        }
        return Seconds(std::chrono::seconds(static_cast<long long>(std::floor(*unix_seconds))));
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    return date_time(value.get_ref<const std::string&>(), local_time);
}

bool is_rtl433_event(const json& object) {
    return object.contains("model");
}

ParsedMessage parse_rtl433_event(const json& event, const Rtl433Settings& settings, Seconds now) {
    // An event without a time counts as measured now. One whose time cannot be read is rejected
    // instead, with a skip that names the sensor, so it never enters under a wrong time.
    Seconds time = now;
    if (const auto found = event.find("time"); found != event.end()) {
        const auto read = rtl433_time(*found, settings.local_time);
        if (!read) {
            return {std::nullopt,
                    {{SkipReason::time_unreadable,
                      value_excerpt(*found) + " from " + sensor_name(event)}}};
        }
        time = *read;
    }
    return EventReader(event, settings).read(time);
}

}  // namespace brelon::bridge
