#include "bridge/history_database.h"

#include <sqlite3.h>

#include <cmath>

#include "bridge/recent_readings.h"

namespace brelon::bridge {

namespace {

constexpr double value_scale = 10000;
constexpr double direction_scale = 10;
// The layout below; a database of another is not taken.
constexpr int layout_version = 1;
// How long a write waits for another program's lock before it counts as failed.
constexpr int lock_wait_ms = 250;

constexpr const char* schema_sql =
    "CREATE TABLE IF NOT EXISTS quantities("
    " id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS readings("
    " quantity INTEGER NOT NULL, time INTEGER NOT NULL,"
    " value INTEGER NOT NULL, direction INTEGER,"
    " PRIMARY KEY (quantity, time)) WITHOUT ROWID;";

// A second reading at a stored time merges as RecentReadings::add does.
constexpr const char* insert_sql =
    "INSERT INTO readings(quantity, time, value, direction) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(quantity, time) DO UPDATE SET"
    " value = CASE WHEN ?5 THEN value + excluded.value ELSE excluded.value END,"
    " direction = excluded.direction";
constexpr const char* prune_sql = "DELETE FROM readings WHERE quantity = ?1 AND time < ?2";
constexpr const char* load_sql =
    "SELECT time, value, direction FROM readings WHERE quantity = ?1 AND time >= ?2"
    " ORDER BY time";

long long seconds_of(Seconds time) {
    return time.time_since_epoch().count();
}

// Finalizes a statement when it goes out of scope.
struct Statement {
    sqlite3_stmt* statement = nullptr;
    ~Statement() { sqlite3_finalize(statement); }
};

}  // namespace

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
        const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened);
        sqlite3_close(db_);
        throw HistoryError(path + ": " + reason);
    }
    try {
        sqlite3_busy_timeout(db_, lock_wait_ms);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        if (max_pages) {
            exec(("PRAGMA max_page_count=" + std::to_string(*max_pages)).c_str());
        }
        prepare_schema();
        insert_ = prepare(insert_sql);
        prune_ = prepare(prune_sql);
        load_ = prepare(load_sql);
    } catch (...) {
        sqlite3_finalize(insert_);
        sqlite3_finalize(prune_);
        sqlite3_finalize(load_);
        sqlite3_close(db_);
        throw;
    }
}

HistoryDatabase::~HistoryDatabase() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(prune_);
    sqlite3_finalize(load_);
    sqlite3_close(db_);
}

void HistoryDatabase::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw HistoryError(path_ + ": " + reason);
    }
}

sqlite3_stmt* HistoryDatabase::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        throw HistoryError(path_ + ": " + sqlite3_errmsg(db_));
    }
    return statement;
}

void HistoryDatabase::prepare_schema() {
    Statement version{prepare("PRAGMA user_version")};
    if (sqlite3_step(version.statement) != SQLITE_ROW) {
        throw HistoryError(path_ + ": " + sqlite3_errmsg(db_));
    }
    const int found = sqlite3_column_int(version.statement, 0);
    if (found != 0 && found != layout_version) {
        throw HistoryError(path_ + ": a history of another layout (" + std::to_string(found) + ")");
    }
    exec("BEGIN IMMEDIATE");
    try {
        exec(schema_sql);
        exec(("PRAGMA user_version=" + std::to_string(layout_version)).c_str());
        Statement add{prepare("INSERT OR IGNORE INTO quantities(name) VALUES(?1)")};
        Statement id{prepare("SELECT id FROM quantities WHERE name = ?1")};
        for (Quantity quantity : all_quantities) {
            const std::string_view name = quantity_name(quantity);
            sqlite3_bind_text(add.statement, 1, name.data(), static_cast<int>(name.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(id.statement, 1, name.data(), static_cast<int>(name.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(add.statement) != SQLITE_DONE ||
                sqlite3_step(id.statement) != SQLITE_ROW) {
                throw HistoryError(path_ + ": " + sqlite3_errmsg(db_));
            }
            quantity_ids_.push_back(sqlite3_column_int64(id.statement, 0));
            sqlite3_reset(add.statement);
            sqlite3_reset(id.statement);
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

long long HistoryDatabase::quantity_id(Quantity quantity) const {
    return quantity_ids_[static_cast<std::size_t>(quantity)];
}

std::optional<std::string> HistoryDatabase::write(std::span<const Reading> readings) {
    auto failed = [&]() -> std::optional<std::string> {
        std::string reason = sqlite3_errmsg(db_);
        sqlite3_reset(insert_);
        if (sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return reason;
    };
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failed();
    }
    for (const Reading& reading : readings) {
        sqlite3_bind_int64(insert_, 1, quantity_id(reading.quantity));
        sqlite3_bind_int64(insert_, 2, seconds_of(reading.time));
        sqlite3_bind_int64(insert_, 3, std::llround(reading.value * value_scale));
        if (reading.direction_deg) {
            sqlite3_bind_int64(insert_, 4, std::llround(*reading.direction_deg * direction_scale));
        } else {
            sqlite3_bind_null(insert_, 4);
        }
        sqlite3_bind_int(insert_, 5, adds_up(reading.quantity) ? 1 : 0);
        if (sqlite3_step(insert_) != SQLITE_DONE) {
            return failed();
        }
        sqlite3_reset(insert_);
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return failed();
    }
    return std::nullopt;
}

std::optional<std::string> HistoryDatabase::prune(Seconds before) {
    for (Quantity quantity : all_quantities) {
        sqlite3_bind_int64(prune_, 1, quantity_id(quantity));
        sqlite3_bind_int64(prune_, 2, seconds_of(before));
        const int stepped = sqlite3_step(prune_);
        sqlite3_reset(prune_);
        if (stepped != SQLITE_DONE) {
            return std::string(sqlite3_errmsg(db_));
        }
    }
    return std::nullopt;
}

std::vector<Reading> HistoryDatabase::load(Seconds since) {
    std::vector<Reading> readings;
    for (Quantity quantity : all_quantities) {
        sqlite3_bind_int64(load_, 1, quantity_id(quantity));
        sqlite3_bind_int64(load_, 2, seconds_of(since));
        int stepped = 0;
        while ((stepped = sqlite3_step(load_)) == SQLITE_ROW) {
            Reading reading;
            reading.quantity = quantity;
            reading.time = Seconds(std::chrono::seconds(sqlite3_column_int64(load_, 0)));
            reading.value = static_cast<double>(sqlite3_column_int64(load_, 1)) / value_scale;
            if (sqlite3_column_type(load_, 2) != SQLITE_NULL) {
                reading.direction_deg =
                    static_cast<double>(sqlite3_column_int64(load_, 2)) / direction_scale;
            }
            readings.push_back(std::move(reading));
        }
        sqlite3_reset(load_);
        if (stepped != SQLITE_DONE) {
            throw HistoryError(path_ + ": " + sqlite3_errmsg(db_));
        }
    }
    return readings;
}

}  // namespace brelon::bridge
