// The readings on disk: one SQLite database (write-ahead log) holding each accepted reading once,
// a table for each quantity keyed by time, so that a restart finds the last hours again and old
// readings are dropped by range.
#pragma once

#include <array>
#include <iterator>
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

// Values are kept to a ten-thousandth of their unit and directions to whole degrees, as whole
// numbers: what the answers need, in a few bytes a row.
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
    struct Statements {
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* prune = nullptr;
        sqlite3_stmt* load = nullptr;
    };

    void prepare_schema();
    void exec(const std::string& sql);
    sqlite3_stmt* prepare(const std::string& sql);
    const Statements& of(Quantity quantity) const;
    void close();

    std::string path_;
    sqlite3* db_ = nullptr;
    std::array<Statements, std::size(all_quantities)> statements_{};
};

}  // namespace brelon::bridge
