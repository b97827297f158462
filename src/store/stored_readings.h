// The last good readings as a store keeps them: the station's readings and when they were
// taken, what a write or a read came to (with a reason for the operator), and whether stored
// readings are still fresh enough to show.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "readings/station_readings.h"

namespace brelon::store {

struct StoredReadings {
    readings::StationReadings readings;
    std::chrono::system_clock::time_point taken;  // when the station gave them
};

struct WriteOutcome {
    bool written = false;
    std::string reason;  // why not, for the operator; empty when written
};

// Readings, or none with the reason, which starts with one of:
//   "no readings: "        nothing is stored yet (no file, no retained message)
//   "not parseable: "      what is stored is not a readings document of this version
//   "not readable: "       the file or message cannot be taken (a symbolic link, too large, ...)
//   "broker unreachable: " no MQTT broker answered in time
struct ReadOutcome {
    std::optional<StoredReadings> readings;
    std::string reason;  // empty when there are readings
};

// Fresh when 0 <= now - taken < max_age: readings taken in the future are not fresh, and
// neither is anything when max_age is 0 or less.
bool is_fresh(std::chrono::system_clock::time_point taken,
              std::chrono::system_clock::time_point now, std::chrono::seconds max_age);

}  // namespace brelon::store
