// The weather report the caller sees: the title box, then the temperature, wind, humidity
// and barometer-rain-alert sections as framed, coloured 77-column lines built from constant
// templates and filled with the station's readings.
#pragma once

#include <array>
#include <string>

#include "readings/reply_units.h"
#include "readings/station_readings.h"
#include "report/report_output.h"

namespace brelon::report {

// Starts a new page and prints the whole report, pausing with the paging prompt after the
// temperature and the wind sections (also when the caller chose non-stop output). A stop
// request left from before is cleared first; an S at any prompt of the report, an automatic
// one included, ends the report after that prompt. `headers` are the door's three header
// texts; one over 72 characters is cut in place. `readings` are the station's own replies,
// shown in `units`.
void show_weather_report(ReportOutput& out, std::array<std::string, 3>& headers,
                         const readings::StationReadings& readings,
                         readings::UnitSystem units = readings::UnitSystem::as_sent);

}  // namespace brelon::report
