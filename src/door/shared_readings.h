// The session's side of the readings store BRELON.CFG names (READINGS=, READINGSAGE=): the
// store's sharing of the last good readings, with every line it has for the operator told on
// the console and in the log.
#pragma once

#include <chrono>
#include <optional>

#include "config/door_config.h"
#include "platform/platform.h"
#include "readings/station_readings.h"
#include "store/readings_sharing.h"

namespace brelon::door {

class SharedReadings {
  public:
    // No store when `config` names none.
    SharedReadings(platform::Platform& platform, const config::DoorConfig& config);

    // Stored readings younger than READINGSAGE= seconds; nothing when that is 0 or less.
    std::optional<store::StoredReadings> fresh(std::chrono::system_clock::time_point now) {
        return sharing_.fresh(now);
    }
    // fresh() read from the store once more, for a node that waited its turn at the station
    // while others may have kept readings; nothing when the first look found no broker.
    std::optional<store::StoredReadings> fresh_again(std::chrono::system_clock::time_point now) {
        return sharing_.fresh_again(now);
    }
    // Keeps the readings of a query in which every command was answered.
    void keep(const readings::StationReadings& readings,
              std::chrono::system_clock::time_point taken) {
        sharing_.keep(readings, taken);
    }
    // Stored readings no older than store::last_good_bound (and not from the future).
    std::optional<store::StoredReadings> last_good(std::chrono::system_clock::time_point now) {
        return sharing_.last_good(now);
    }

  private:
    store::ReadingsSharing sharing_;
};

// "MM-DD-YYYY HH:MM:SS" local time, as the door writes times.
using store::local_time_text;

}  // namespace brelon::door
