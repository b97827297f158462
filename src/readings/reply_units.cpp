#include "readings/reply_units.h"

#include <cmath>
#include <limits>

#include "readings/reply_fields.h"
#include "readings/reply_forms.h"
#include "readings/reply_numbers.h"

namespace brelon::readings {

namespace {

enum class Quantity { temperature, temperature_change, speed, rain };

// A unit a reply may be in, known by its mark, and how its value becomes the quantity's US
// unit: value * scale + offset.
struct Unit {
    Quantity quantity;
    char mark;  // '\0': the unit written without a mark
    double scale;
    double offset;
};

constexpr double km_per_mile = 1.609344;
constexpr double km_per_nautical_mile = 1.852;
constexpr double cm_per_inch = 2.54;

using enum Quantity;

// A change of temperature converts as a difference: without the 32 degrees between the scales.
constexpr Unit units[] = {
    {temperature, '\0', 1, 0},
    {temperature, 'C', 1.8, 32},
    {temperature_change, '\0', 1, 0},
    {temperature_change, 'C', 1.8, 0},
    {speed, '\0', 1, 0},
    {speed, 'K', km_per_nautical_mile / km_per_mile, 0},
    {speed, 'L', 1 / km_per_mile, 0},
    {rain, '\0', 1, 0},
    {rain, 'C', 1 / cm_per_inch, 0},
};

// The unit each system shows a quantity in, by its mark. Knots are read, never shown.
struct Shown {
    Quantity quantity;
    UnitSystem system;
    char mark;
};

constexpr Shown shown_units[] = {
    {temperature, UnitSystem::us, '\0'},
    {temperature, UnitSystem::metric, 'C'},
    {temperature_change, UnitSystem::us, '\0'},
    {temperature_change, UnitSystem::metric, 'C'},
    {speed, UnitSystem::us, '\0'},
    {speed, UnitSystem::metric, 'L'},
    {rain, UnitSystem::us, '\0'},
    {rain, UnitSystem::metric, 'C'},
};

enum class MarkPlace {
    behind_reading,  // after the number, or a wind's direction: "T031C", "W013 225L"
    in_tag,          // in place of the tag's last letter: "C0314", "RC0012"
};

// How a converted reply is written. The report finds a temperature's mark only inside the
// characters it cuts the value from, and cuts an extreme or a change at characters 3-6: with
// the mark these hold a sign and two digits ("TH+33C 07/14 13:02:45"). It takes a rain
// amount's last two characters as its hundredths, so the mark stands in the tag instead.
struct ConvertedForm {
    std::string_view command;
    Quantity quantity;
    int places;  // implied decimal places of the number
    MarkPlace mark_place;
    int digits_with_mark;  // the number's digits when a mark is written; 0: the form's own
};

using enum MarkPlace;

constexpr ConvertedForm converted_forms[] = {
    {"ATRTO", temperature, 0, behind_reading, 0},
    {"ATRTOH", temperature, 0, behind_reading, 2},
    {"ATRTOL", temperature, 0, behind_reading, 2},
    {"ATRTOR", temperature_change, 0, behind_reading, 2},
    {"ATRTOr", temperature_change, 0, behind_reading, 2},
    {"ATRTI", temperature, 0, behind_reading, 0},
    {"ATRTIH", temperature, 0, behind_reading, 2},
    {"ATRTIL", temperature, 0, behind_reading, 2},
    {"ATRTIR", temperature_change, 0, behind_reading, 2},
    {"ATRTIr", temperature_change, 0, behind_reading, 0},  // cut from character 3 to the end
    {"ATRWCA", temperature, 0, behind_reading, 0},
    {"ATRWCG", temperature, 0, behind_reading, 0},
    {"ATRWA", speed, 0, behind_reading, 0},
    {"ATRWAH", speed, 0, behind_reading, 0},
    {"ATRWAL", speed, 0, behind_reading, 0},
    {"ATRWG", speed, 0, behind_reading, 0},
    {"ATRWGH", speed, 0, behind_reading, 0},
    {"ATRWGL", speed, 0, behind_reading, 0},
    {"ATRR", rain, 2, in_tag, 0},
    {"ATRRR", rain, 2, in_tag, 0},
    {"ATRRI", rain, 2, in_tag, 0},
};

// A reply's digits converted carry floating-point error only, so 51.499 km/h stays below the
// half.
constexpr double rounding_error = 1e-9;

constexpr Scale any_value{0, std::numeric_limits<long long>::min(),
                          std::numeric_limits<long long>::max(), rounding_error};

// A reply in its form, taken apart.
struct ReplyParts {
    std::string_view tag;
    std::string_view number;
    std::string_view direction;  // a wind's " DDD", else empty
    char mark = '\0';
    std::string_view tail;  // an extreme's " MM/DD HH:MM:SS", else empty
};

const ConvertedForm* converted_form(std::string_view command) {
    for (const ConvertedForm& form : converted_forms) {
        if (form.command == command) {
            return &form;
        }
    }
    return nullptr;
}

const Unit* unit_of(Quantity quantity, char mark) {
    for (const Unit& unit : units) {
        if (unit.quantity == quantity && unit.mark == mark) {
            return &unit;
        }
    }
    return nullptr;
}

const Unit* shown_unit(Quantity quantity, UnitSystem system) {
    for (const Shown& shown : shown_units) {
        if (shown.quantity == quantity && shown.system == system) {
            return unit_of(quantity, shown.mark);
        }
    }
    return nullptr;
}

std::size_t number_width(const NumberForm& number) {
    const auto digits = static_cast<std::size_t>(number.digits);
    return number.sign == SignStyle::always ? digits + 1 : digits;
}

// Only a reply that has its form and a reading: each part then stands where the form puts it.
std::optional<ReplyParts> parts_of(const ReplyForm& form, std::string_view reply) {
    if (!has_form(form, reply) || is_no_data(reply)) {
        return std::nullopt;
    }
    ReplyParts parts;
    parts.tag = reply.substr(0, form.tag.size());
    std::string_view rest = reply.substr(form.tag.size());
    parts.number = rest.substr(0, number_width(form.number));
    rest.remove_prefix(parts.number.size());
    if (form.shape == Shape::wind) {
        parts.direction = rest.substr(0, 1 + number_width(wind_direction));
        rest.remove_prefix(parts.direction.size());
    }
    if (!rest.empty() && form.unit_marks.find(rest.front()) != std::string_view::npos) {
        parts.mark = rest.front();
        rest.remove_prefix(1);
    }
    parts.tail = rest;
    return parts;
}

// The reading of a reply in its quantity's US unit.
std::optional<double> us_value(const ConvertedForm& converted, const ReplyParts& parts) {
    const Unit* unit = unit_of(converted.quantity, parts.mark);
    if (unit == nullptr) {
        return std::nullopt;
    }
    const double value = numeric_value(parts.number) / std::pow(10.0, converted.places);
    return value * unit->scale + unit->offset;
}

std::optional<std::string> converted_reply(const ConvertedForm& converted, const ReplyForm& form,
                                           std::string_view reply, UnitSystem system) {
    const std::optional<ReplyParts> parts = parts_of(form, reply);
    const Unit* shown = shown_unit(converted.quantity, system);
    const std::optional<double> value = parts ? us_value(converted, *parts) : std::nullopt;
    if (!value || shown == nullptr) {
        return std::nullopt;
    }
    NumberForm number = form.number;
    if (shown->mark != '\0' && converted.digits_with_mark != 0) {
        number.digits = converted.digits_with_mark;
    }
    Scale scale = any_value;
    scale.places = converted.places;
    const std::optional<std::string> digits =
        number_text(number, scale, (*value - shown->offset) / shown->scale);
    if (!digits) {
        return std::nullopt;
    }
    std::string tag(parts->tag);
    std::string mark;
    if (shown->mark != '\0' && converted.mark_place == in_tag) {
        tag.back() = shown->mark;
    } else if (shown->mark != '\0') {
        mark = shown->mark;
    }
    return tag + *digits + std::string(parts->direction) + mark + std::string(parts->tail);
}

}  // namespace

std::string reply_in_units(std::string_view command, std::string_view reply, UnitSystem units) {
    const ConvertedForm* converted = converted_form(command);
    const ReplyForm* form = reply_form(command);
    if (units == UnitSystem::as_sent || converted == nullptr || form == nullptr) {
        return std::string(reply);
    }
    return converted_reply(*converted, *form, reply, units).value_or(std::string(reply));
}

StationReadings readings_in_units(const StationReadings& station, UnitSystem units) {
    StationReadings shown = station;
    for (auto& [command, reply] : shown.replies) {
        reply = reply_in_units(command, reply, units);
    }
    return shown;
}

std::optional<double> fahrenheit_of(std::string_view command, std::string_view reply) {
    const ConvertedForm* converted = converted_form(command);
    const ReplyForm* form = reply_form(command);
    if (converted == nullptr || form == nullptr || converted->quantity != temperature) {
        return std::nullopt;
    }
    const std::optional<ReplyParts> parts = parts_of(*form, reply);
    return parts ? us_value(*converted, *parts) : std::nullopt;
}

long long whole_degrees_in(double fahrenheit, UnitSystem units) {
    const Unit* shown = shown_unit(temperature, units);
    const double value =
        shown == nullptr ? fahrenheit : (fahrenheit - shown->offset) / shown->scale;
    return in_last_digits(value, 0, rounding_error).value_or(0);
}

std::string_view temperature_mark(UnitSystem units) {
    const Unit* shown = shown_unit(temperature, units);
    return shown == nullptr || shown->mark == '\0' ? std::string_view{}
                                                   : std::string_view(&shown->mark, 1);
}

}  // namespace brelon::readings
