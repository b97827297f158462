// The session's side of the readings store BRELON.CFG names (READINGS=, READINGSAGE=): fresh
// stored readings in place of a station query, a good query's readings kept for every node,
// and the last good readings when the station cannot answer. Every trouble with the store is
// told on the console and in the log, and never ends the session.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "config/door_config.h"
#include "platform/platform.h"
#include "store/readings_store.h"

namespace brelon::door {

// Stored readings older than this are not shown even when the station cannot answer.
inline constexpr std::chrono::hours last_good_bound{24};

class SharedReadings {
  public:
    // No store when `config` names none.
    SharedReadings(platform::Platform& platform, const config::DoorConfig& config);

    bool configured() const { return store_ != nullptr; }
    // Stored readings younger than READINGSAGE= seconds; nothing when that is 0 or less.
    std::optional<store::StoredReadings> fresh(std::chrono::system_clock::time_point now);
    // fresh() read from the store once more, for a node that waited its turn at the station
    // while others may have kept readings; nothing when the first look found no broker.
    std::optional<store::StoredReadings> fresh_again(std::chrono::system_clock::time_point now);
    // Keeps the readings of a query in which every command was answered.
    void keep(const readings::StationReadings& readings,
              std::chrono::system_clock::time_point taken);
    // Stored readings no older than last_good_bound (and not from the future).
    std::optional<store::StoredReadings> last_good(std::chrono::system_clock::time_point now);
    std::string description() const { return store_ ? store_->description() : std::string(); }

  private:
    // What the store holds, read at most once a session.
    const std::optional<store::StoredReadings>& stored();
    void tell(const std::string& text);

    platform::Platform& platform_;
    int32_t max_age_seconds_;
    std::unique_ptr<store::ReadingsStore> store_;
    std::optional<std::optional<store::StoredReadings>> read_;
    bool store_unreachable_ = false;
    std::string told_reason_;  // a reason is told once, however often it is read again
};

// "MM-DD-YYYY HH:MM:SS" local time, as the door writes times.
std::string local_time_text(std::chrono::system_clock::time_point when);

}  // namespace brelon::door
