// The units the readings are shown in: as the station sends them, or with every temperature,
// wind and rain reply brought to US or metric units and written again in its command's form,
// its unit mark where the report finds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "readings/station_readings.h"

namespace brelon::readings {

enum class UnitSystem {
    as_sent,  // the replies as the station sent them, byte for byte
    us,       // degrees F, mph, inches
    metric,   // degrees C, km/h, centimetres
};

// The reply to `command` in `units`. The reply is given back as it is for as_sent, for a
// command whose reply holds no temperature, wind or rain (pressure stays in inches of mercury),
// for a reply without its command's form or with the no-data mark, and when the converted
// value does not fit the converted form's digits.
std::string reply_in_units(std::string_view command, std::string_view reply, UnitSystem units);

// Every reply of `station` in `units`; the station date as it was.
StationReadings readings_in_units(const StationReadings& station, UnitSystem units);

// The temperature a reply holds, in degrees F (converted from C when it has the C mark);
// nullopt for a command whose reply is no temperature, a reply without its form, or one with
// the no-data mark.
std::optional<double> fahrenheit_of(std::string_view command, std::string_view reply);

// A temperature of degrees F in the temperatures of `units` (as_sent and us: degrees F),
// rounded to whole degrees, halves away from zero.
long long whole_degrees_in(double fahrenheit, UnitSystem units);

// The mark of the temperatures of `units` ("C" for metric), empty for degrees F.
std::string_view temperature_mark(UnitSystem units);

}  // namespace brelon::readings
