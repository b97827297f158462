// How the door nodes share the last good readings through the store READINGS= names: fresh
// stored readings stand in for a station query, a good query's readings are kept for every
// node, and the last good ones are shown when the station cannot answer. Every trouble with
// the store becomes a line for the operator, told once; none ends a session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "readings/station_readings.h"
#include "store/readings_store.h"
#include "store/stored_readings.h"

namespace brelon::store {

// Stored readings older than this are not shown even when the station cannot answer.
inline constexpr std::chrono::hours last_good_bound{24};

class ReadingsSharing {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    // Takes one line for the operator.
    using Tell = std::function<void(const std::string& line)>;

    // The store `store_name` names; none when the name is empty, and none, told, when the
    // store cannot be used. Readings younger than `max_age` are fresh; none are when it is 0
    // or less.
    ReadingsSharing(std::string_view store_name, std::chrono::seconds max_age, Tell tell);
    // The same with a store already opened (none: nullptr).
    ReadingsSharing(std::unique_ptr<ReadingsStore> store, std::chrono::seconds max_age, Tell tell);

    // Fresh stored readings, in place of asking the station (told when there are some).
    std::optional<StoredReadings> fresh(TimePoint now);
    // fresh() read from the store once more, for a node that waited its turn at the station
    // while others may have kept readings; nothing when it never looked or found no broker.
    std::optional<StoredReadings> fresh_again(TimePoint now);
    // Keeps the readings of a query in which every command was answered, each kept reply in
    // its form (the caller's to judge).
    void keep(const readings::StationReadings& readings, TimePoint taken);
    // Stored readings no older than last_good_bound (and not from the future).
    std::optional<StoredReadings> last_good(TimePoint now);

  private:
    // What the store holds, read at most once (fresh_again aside).
    const std::optional<StoredReadings>& stored();

    std::unique_ptr<ReadingsStore> store_;
    std::chrono::seconds max_age_;
    Tell tell_;
    std::optional<std::optional<StoredReadings>> read_;
    bool broker_unreachable_ = false;
    std::string told_reason_;  // a reason is told once, however often it is read again
};

// "MM-DD-YYYY HH:MM:SS" local time, as the door writes times.
std::string local_time_text(std::chrono::system_clock::time_point when);

}  // namespace brelon::store
