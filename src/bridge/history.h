// The bridge's history: every accepted reading kept in memory for the hours the answers look
// back on, and in the database for restarts and for as many days as the sysop keeps. A
// database that fails after the start is told once; the history goes on from memory and
// writes what it missed once the database takes writes again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/history_database.h"
#include "bridge/reading.h"
#include "bridge/recent_readings.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace brelon::bridge {

struct HistoryOptions {
    std::string database;  // the SQLite file, created when missing
    // Readings older than this many days are dropped, never those a restart loads.
    int keep_days = 400;
    // A cap on the database's size in pages (see HistoryDatabase).
    std::optional<long long> max_pages;
    // Readings that come within this long of the last write wait for the next one (see
    // write_due_ms), so that a busy source costs one transaction in that time, not one a
    // message; 0 writes each at once.
    std::chrono::milliseconds write_every{0};
};

// Hours of readings kept in memory: a day since local midnight (25 hours on the day the
// clocks go back) and 24 hours back with the half-hour around them, with room to spare.
inline constexpr std::chrono::hours memory_span{26};
// While the database fails, a write is tried again after this long.
inline constexpr std::chrono::seconds retry_interval{60};
// Readings waiting for a failed database (a day and a half of one reading a minute of every
// quantity); past this the oldest are dropped.
inline constexpr std::size_t pending_bound = 20000;

class History {
  public:
    // Opens the database, drops what is older than kept and loads the last hours into memory;
    // throws HistoryError with the reason.
    History(const HistoryOptions& options, platform::Clock& clock, platform::Log& log);
    // Writes what still waits.
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Keeps readings (values rounded as the database keeps them, so that a restart answers as
    // before); a reading whose value or direction is not a finite number is not kept.
    void record(const Reading& reading);
    void record(std::span<const Reading> readings);

    // Calls `look` with the readings in memory, which stay unchanged meanwhile.
    void read(const std::function<void(const RecentReadings&)>& look) const;

    // When readings that wait are to be written (the monotonic clock's milliseconds); nullopt
    // when none waits.
    std::optional<int64_t> write_due_ms();
    // Writes the readings that wait (those of a failing database only once it is to be tried
    // again).
    void write_waiting();

  private:
    void store(std::vector<Reading> readings);
    // With database_mutex_ held.
    void write_pending(Seconds at);
    void prune_when_due(Seconds now);
    Seconds now() const;
    std::chrono::seconds kept_span() const;

    HistoryOptions options_;
    platform::Clock& clock_;
    platform::Log& log_;
    mutable std::mutex memory_mutex_;
    RecentReadings memory_{memory_span};
    std::mutex database_mutex_;  // also guards what follows
    std::unique_ptr<HistoryDatabase> database_;
    std::vector<Reading> pending_;
    bool failing_ = false;
    Seconds next_try_{};
    Seconds next_prune_{};
    int64_t next_write_ms_ = 0;  // monotonic: readings before it wait
};

}  // namespace brelon::bridge
