/*
 * Stores readings in SQLite as scaled whole numbers, one table for each quantity. The constructor
 * opens the connection, checks or creates the layout, and only then compiles an insert, a prune
 * and a load statement for each quantity, since compiling them needs the tables. Later calls bind,
 * step and reset those same statements, so two calls must not run on one object at once. Opening
 * and loading report failure by throwing HistoryError, while writing and pruning return the reason
 * as text.
 */
#include "bridge/history_database.h"

#include <sqlite3.h>

#include <cmath>

#include "bridge/recent_readings.h"

namespace brelon::bridge {

namespace {

// A value is stored multiplied by this and rounded: 1013.25 becomes 10132500. Changing it would
// misread the rows already stored, so it belongs to the layout that layout_version numbers.
constexpr double value_scale = 10000;
// Whole degrees: what the answers show.
constexpr double direction_scale = 1;
// The layout below; a database of another is not taken.
constexpr int layout_version = 1;
// How long a write waits for another program's lock before it counts as failed.
constexpr int lock_wait_ms = 250;

// A table for each quantity, keyed by time: the key is all the index there is, and a row holds
// no quantity, which keeps a year of readings a minute to a few megabytes a quantity.
std::string table_of(Quantity quantity) {
    return "readings_" + std::string(quantity_name(quantity));
}

std::string schema_sql(Quantity quantity) {
    return "CREATE TABLE IF NOT EXISTS " + table_of(quantity) +
           "(time INTEGER PRIMARY KEY, value INTEGER NOT NULL, direction INTEGER) WITHOUT ROWID";
}

// A second reading at a stored time merges as RecentReadings::add does.
std::string insert_sql(Quantity quantity) {
    // For a quantity that adds up, stored 2000 and a new 3000 at the same time become 5000 (0.5 in
    // its unit); for the others the new 3000 replaces the old. The direction is replaced in both
    // cases, even by null.
    return "INSERT INTO " + table_of(quantity) +
           "(time, value, direction) VALUES(?1, ?2, ?3) ON CONFLICT(time) DO UPDATE SET value = " +
           (adds_up(quantity) ? "value + excluded.value" : "excluded.value") +
           ", direction = excluded.direction";
}

std::string prune_sql(Quantity quantity) {
    return "DELETE FROM " + table_of(quantity) + " WHERE time < ?1";
}

std::string load_sql(Quantity quantity) {
    return "SELECT time, value, direction FROM " + table_of(quantity) +
           " WHERE time >= ?1 ORDER BY time";
}

long long seconds_of(Seconds time) {
    return time.time_since_epoch().count();
}

std::string reason_of(sqlite3* db) {
    return sqlite3_errmsg(db);
}

}  // namespace

// Gives the value a reading will have once written and loaded again: 12.34567 scales to 123456.7,
// rounds to 123457 and comes back as 12.3457. It must use the same scale and rounding as write and
// load.
double stored_value(double value) {
    return static_cast<double>(std::llround(value * value_scale)) / value_scale;
}

double stored_direction(double degrees) {
    return static_cast<double>(std::llround(degrees * direction_scale)) / direction_scale;
}

HistoryDatabase::HistoryDatabase(const std::string& path, std::optional<long long> max_pages)
    : path_(path) {
    const int opened =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and its message is the
        // more exact one; without a connection only the code's general text is left. The text is
        // copied before the close that ends its lifetime.
        const std::string reason = db_ != nullptr ? reason_of(db_) : sqlite3_errstr(opened);
        sqlite3_close(db_);
        throw HistoryError(path + ": " + reason);
    }
    try {
        sqlite3_busy_timeout(db_, lock_wait_ms);
        exec("PRAGMA journal_mode=WAL");
        // With the write-ahead log, NORMAL does not sync at each commit: a power cut may lose the
        // latest commits but leaves the database consistent.
        exec("PRAGMA synchronous=NORMAL");
        if (max_pages) {
            exec("PRAGMA max_page_count=" + std::to_string(*max_pages));
        }
        prepare_schema();
        for (Quantity quantity : all_quantities) {
            Statements& statements = statements_[static_cast<std::size_t>(quantity)];
            statements.insert = prepare(insert_sql(quantity));
            statements.prune = prepare(prune_sql(quantity));
            statements.load = prepare(load_sql(quantity));
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection
        // and the statements compiled so far are released here.
        close();
        throw;
    }
}

HistoryDatabase::~HistoryDatabase() {
    close();
}

// The statements go first, because sqlite3_close refuses a connection that still has some.
// Finalizing a null statement does nothing, so this also serves a constructor that stopped
// halfway.
void HistoryDatabase::close() {
    for (Statements& statements : statements_) {
        sqlite3_finalize(statements.insert);
        sqlite3_finalize(statements.prune);
        sqlite3_finalize(statements.load);
    }
    sqlite3_close(db_);
}

void HistoryDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is SQLite's own allocation: it is copied into a string, then freed before
        // the throw.
        const std::string reason = message != nullptr ? message : reason_of(db_);
        sqlite3_free(message);
        throw HistoryError(path_ + ": " + reason);
    }
}

sqlite3_stmt* HistoryDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        throw HistoryError(path_ + ": " + reason_of(db_));
    }
    return statement;
}

// A new database has user_version 0, which passes as "not laid out yet"; any other number than
// layout_version is refused before anything is created. Tables and version are set in one
// transaction, so a failure leaves no half-made layout that carries the version.
void HistoryDatabase::prepare_schema() {
    sqlite3_stmt* version = prepare("PRAGMA user_version");
    const bool read = sqlite3_step(version) == SQLITE_ROW;
    const int found = read ? sqlite3_column_int(version, 0) : 0;
    sqlite3_finalize(version);
    if (!read) {
        throw HistoryError(path_ + ": " + reason_of(db_));
    }
    if (found != 0 && found != layout_version) {
        throw HistoryError(path_ + ": a history of another layout (" + std::to_string(found) + ")");
    }
    std::string sql = "BEGIN IMMEDIATE;";
    for (Quantity quantity : all_quantities) {
        sql += schema_sql(quantity) + ";";
    }
    sql += "PRAGMA user_version=" + std::to_string(layout_version) + ";COMMIT";
    try {
        exec(sql);
    } catch (...) {
        // sqlite3_exec stops at the first statement that fails and may leave the transaction open.
        // If BEGIN itself failed there is nothing to roll back, and the error this gives is
        // ignored.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

const HistoryDatabase::Statements& HistoryDatabase::of(Quantity quantity) const {
    return statements_[static_cast<std::size_t>(quantity)];
}

std::optional<std::string> HistoryDatabase::write(std::span<const Reading> readings) {
    auto failed = [&](sqlite3_stmt* statement) -> std::optional<std::string> {
        // The reason is taken before the reset and the rollback, which can replace the
        // connection's last error.
        std::string reason = reason_of(db_);
        sqlite3_reset(statement);
        // Some errors, such as a full disk, can make SQLite end the transaction by itself;
        // autocommit is then on again and a ROLLBACK would only fail.
        if (sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return reason;
    };
    // IMMEDIATE takes the write lock at once, so waiting for another program happens here and not
    // in the middle of the rows.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failed(nullptr);
    }
    for (const Reading& reading : readings) {
        sqlite3_stmt* insert = of(reading.quantity).insert;
        sqlite3_bind_int64(insert, 1, seconds_of(reading.time));
        sqlite3_bind_int64(insert, 2, std::llround(reading.value * value_scale));
        if (reading.direction_deg) {
            sqlite3_bind_int64(insert, 3, std::llround(*reading.direction_deg * direction_scale));
        } else {
            // Bindings outlast a reset, so without this a reading with no direction would get that
            // of an earlier one.
            sqlite3_bind_null(insert, 3);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
            return failed(insert);
        }
        sqlite3_reset(insert);
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failed(nullptr);
    }
    return std::nullopt;
}

// Each quantity's delete commits by itself: after a failure the tables already handled stay
// pruned, and a later call with the same or a newer time does the rest. A reading exactly at
// `before` is kept.
std::optional<std::string> HistoryDatabase::prune(Seconds before) {
    for (Quantity quantity : all_quantities) {
        sqlite3_stmt* prune = of(quantity).prune;
        sqlite3_bind_int64(prune, 1, seconds_of(before));
        const int stepped = sqlite3_step(prune);
        // Reset on failure as well, so that the statement can be bound again; the reset leaves the
        // step's error as the connection's last one.
        sqlite3_reset(prune);
        if (stepped != SQLITE_DONE) {
            return reason_of(db_);
        }
    }
    return std::nullopt;
}

// Reads one table after another: times ascend within a quantity and start over with the next. A
// failure drops what was gathered so far.
std::vector<Reading> HistoryDatabase::load(Seconds since) {
    std::vector<Reading> readings;
    for (Quantity quantity : all_quantities) {
        sqlite3_stmt* load = of(quantity).load;
        sqlite3_bind_int64(load, 1, seconds_of(since));
        int stepped = 0;
        while ((stepped = sqlite3_step(load)) == SQLITE_ROW) {
            Reading reading;
            reading.quantity = quantity;
            reading.time = Seconds(std::chrono::seconds(sqlite3_column_int64(load, 0)));
            reading.value = static_cast<double>(sqlite3_column_int64(load, 1)) / value_scale;
            if (sqlite3_column_type(load, 2) != SQLITE_NULL) {
                reading.direction_deg =
                    static_cast<double>(sqlite3_column_int64(load, 2)) / direction_scale;
            }
            readings.push_back(std::move(reading));
        }
        // Ends the read before the result is judged, so that a throw leaves no statement holding
        // its snapshot open.
        sqlite3_reset(load);
        if (stepped != SQLITE_DONE) {
            throw HistoryError(path_ + ": " + reason_of(db_));
        }
    }
    return readings;
}

}  // namespace brelon::bridge
