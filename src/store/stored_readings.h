// The last good readings as a store keeps them: the station's readings and when they were
// taken, what a write or a read came to (a typed trouble and its reason for the operator), and
// whether stored readings are still fresh enough to show.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "readings/station_readings.h"

namespace brelon::store {

struct StoredReadings {
    readings::StationReadings readings;
    std::chrono::system_clock::time_point taken;  // when the station gave them
};

// Why a store holds no readings for a reader, or did not keep a writer's.
enum class Trouble {
    none,
    no_readings,         // nothing is stored yet (no file, no retained message)
    not_parseable,       // what is stored is not a readings document of this version
    not_readable,        // the file or message cannot be taken (a symbolic link, too large, ...)
    broker_unreachable,  // no MQTT broker answered in time
    not_written,         // the readings could not be stored
};

struct WriteOutcome {
    bool written = false;
    Trouble trouble = Trouble::none;
    std::string reason;  // why not, for the operator; empty when written
};

struct ReadOutcome {
    std::optional<StoredReadings> readings;
    Trouble trouble = Trouble::none;
    std::string reason;  // why none, for the operator; empty when there are readings
};

// The outcomes of a failed read or write: the reason is `detail` behind the trouble's own
// words ("not parseable: ", "broker unreachable: ", ...; not_written adds none).
ReadOutcome read_failure(Trouble trouble, std::string_view detail);
WriteOutcome write_failure(Trouble trouble, std::string_view detail);

// Fresh when 0 <= now - taken < max_age: readings taken in the future are not fresh, and
// neither is anything when max_age is 0 or less.
bool is_fresh(std::chrono::system_clock::time_point taken,
              std::chrono::system_clock::time_point now, std::chrono::seconds max_age);

}  // namespace brelon::store
