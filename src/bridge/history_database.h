// The readings on disk: one SQLite database (write-ahead log) holding each accepted reading once,
// keyed by quantity and time, so that a restart finds the last hours again and old readings
// can be dropped by range.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/reading.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brelon::bridge {

// A database that cannot be opened, created or read at start; what() says which and why.
class HistoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Values are kept to a ten-thousandth of their unit and directions to a tenth of a degree, as
// whole numbers: what the answers need, in a few bytes a row.
double stored_value(double value);
double stored_direction(double degrees);

class HistoryDatabase {
  public:
    // Opens or creates the database; throws HistoryError. `max_pages` caps its size (in pages
    // of 4 KiB) for this connection, as a nearly full disk would.
    HistoryDatabase(const std::string& path, std::optional<long long> max_pages);
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Writes the readings in one transaction (a reading at a time already stored merges as in
    // memory). The reason when it failed, and then nothing of them is stored.
    std::optional<std::string> write(std::span<const Reading> readings);
    // Drops the readings older than `before`; the reason when it failed.
    std::optional<std::string> prune(Seconds before);
    // The readings from `since` on, oldest first; throws HistoryError.
    std::vector<Reading> load(Seconds since);

  private:
    void prepare_schema();
    void exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    long long quantity_id(Quantity quantity) const;

    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* prune_ = nullptr;
    sqlite3_stmt* load_ = nullptr;
    std::vector<long long> quantity_ids_;  // by Quantity
};

}  // namespace brelon::bridge
