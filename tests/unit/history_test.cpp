// The history: readings kept once in the database and found again after a restart, old ones
// dropped, a database that cannot be had refused at start, and a failing one told once while
// the history goes on from memory.
#include "bridge/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "support/program_run.h"
#include "support/wall_clock.h"

namespace brelon::bridge {
namespace {

using namespace std::chrono_literals;
using testing::SetWallClock;
using testing::TempDir;

// A fixed moment, so that the ages below do not depend on the day the tests run.
const Seconds start = testing::local_moment(2026, 7, 14, 13, 45, 0, 0min);

// The direction stays empty except for wind readings.
Reading reading(Quantity quantity, Seconds time, double value,
                std::optional<double> direction = std::nullopt) {
    return Reading{quantity, value, direction, time, "Test-Sensor/1"};
}

// A connection of the test's own to the database.
struct Peer {
    explicit Peer(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~Peer() { sqlite3_close(db); }
    // Returns -1 when the query yields no row, which also covers a statement that could not be
    // prepared: a count is never negative, so such a query cannot pass for an empty table.
    long long count(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        long long value = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        // An unfinished statement could hold a read lock on the database and would keep the
        // connection from closing.
        sqlite3_finalize(statement);
        return value;
    }
    // Hands back SQLite's result code, so a test can assert that its own lock was really taken.
    int exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    // The readings stored, of every quantity.
    long long rows() const {
        long long sum = 0;
        for (Quantity quantity : all_quantities) {
            // Every quantity has a table of its own, named after it, so the total is a sum over
            // tables.
            sum += count("SELECT count(*) FROM readings_" + std::string(quantity_name(quantity)));
        }
        return sum;
    }
    sqlite3* db = nullptr;
};

std::size_t lines_with(const std::string& text, const std::string& part) {
    return testing::occurrences(text, part);
}

// The order of the members matters: path is built from dir, and options from path. Tests change
// options before they construct a History, which is why the fixture does not hold one itself.
struct HistoryTest : ::testing::Test {
    TempDir dir;
    std::string path = (dir.path() / "history.sqlite").string();
    SetWallClock clock{start, 0min};
    platform::MemoryLog log;
    HistoryOptions options{path, 400, std::nullopt};

    // The tolerance of zero seconds finds a reading at exactly this time or nothing, so a
    // neighbouring reading cannot stand in for a missing one.
    std::optional<Sample> at(const History& history, Quantity quantity, Seconds time) const {
        std::optional<Sample> found;
        history.read(
            [&](const RecentReadings& recent) { found = recent.nearest(quantity, time, 0s); });
        return found;
    }
};

// What the first history kept, memory and disk alike: values to a ten-thousandth, readings at
// one time merged (rain adds up, others are replaced), the direction with its wind.
void expect_kept(const HistoryTest& test, const History& history) {
    // 21.234567 was recorded, so this also shows the rounding to four places.
    EXPECT_DOUBLE_EQ(test.at(history, Quantity::outdoor_temperature, start - 2h)->value, 21.2346);
    EXPECT_DOUBLE_EQ(test.at(history, Quantity::outdoor_temperature, start - 1h)->value, 23.0);
    // 0.254 and 0.508 at the same time add up, while the temperature above keeps the later 23.0
    // and drops 22.0.
    EXPECT_DOUBLE_EQ(test.at(history, Quantity::rain, start - 1h)->value, 0.762);
    const std::optional<Sample> wind = test.at(history, Quantity::wind_average, start - 1h);
    ASSERT_TRUE(wind && wind->direction_deg);
    // Recorded as 225.04: the direction is kept more coarsely than the values.
    EXPECT_DOUBLE_EQ(*wind->direction_deg, 225.0);
    EXPECT_FALSE(test.at(history, Quantity::rain_rate, start - 1h));
}

TEST_F(HistoryTest, ARestartFindsTheLastHoursAgainAndEachReadingIsStoredOnce) {
    {
        // The inner block ends this history before the second one opens the same file, as a
        // restart would.
        History history(options, clock, log);
        history.record(reading(Quantity::outdoor_temperature, start - 30h, 15.0));
        history.record(reading(Quantity::outdoor_temperature, start - 2h, 21.234567));
        const Reading one_hour_ago[] = {
            reading(Quantity::outdoor_temperature, start - 1h, 22.0),
            reading(Quantity::outdoor_temperature, start - 1h, 23.0),
            reading(Quantity::rain, start - 1h, 0.254),
            reading(Quantity::rain, start - 1h, 0.508),
            reading(Quantity::wind_average, start - 1h, 3.5, 225.04),
        };
        // The five readings are recorded in one call, and those that share a quantity and a time
        // are still merged.
        history.record(one_hour_ago);
        expect_kept(*this, history);
    }
    clock.advance(10min);
    History reopened(options, clock, log);
    expect_kept(*this, reopened);
    // Only the last hours come back into memory; the database keeps everything.
    EXPECT_FALSE(at(reopened, Quantity::outdoor_temperature, start - 30h));
    // Seven readings were recorded, but the two temperatures and the two rain amounts of one hour
    // ago share a row each, which leaves five. Had the restart stored anything again, there would
    // be more.
    EXPECT_EQ(Peer(path).rows(), 5);
    EXPECT_EQ(log.text(), "");
}

// A busy source: readings within the write interval of the last write wait, seen by the
// answers at once, and reach the database together when due, or when the history goes.
TEST_F(HistoryTest, ReadingsWithinTheWriteIntervalAreWrittenTogetherWhenDue) {
    options.write_every = 1000ms;
    const Quantity temperature = Quantity::outdoor_temperature;
    {
        History history(options, clock, log);
        // A second connection sees only what has been committed, so its counts tell the database
        // apart from the history's memory.
        const Peer peer(path);
        history.record(reading(temperature, start - 4min, 10.0));
        EXPECT_EQ(peer.rows(), 1) << "after a quiet time a reading is written at once";
        EXPECT_FALSE(history.write_due_ms());
        history.record(reading(temperature, start - 3min, 11.0));
        history.record(reading(temperature, start - 2min, 12.0));
        EXPECT_EQ(peer.rows(), 1);
        // The clock has not moved since the first write, so the interval counted from that write
        // ends 1000 ms from now. The second waiting reading does not push the time back.
        EXPECT_EQ(history.write_due_ms(), clock.monotonic_ms() + 1000);
        EXPECT_TRUE(at(history, temperature, start - 2min)) << "the answers do not wait";
        clock.advance(1s);
        // Writes both waiting readings, which brings the count from one to three and leaves
        // nothing due.
        history.write_waiting();
        EXPECT_EQ(peer.rows(), 3);
        EXPECT_FALSE(history.write_due_ms());
        history.record(reading(temperature, start - 1min, 13.0));
        history.record(reading(temperature, start, 14.0));
        EXPECT_EQ(peer.rows(), 3) << "within the interval of that write";
    }
    // The history was destroyed at the end of the block without another call to write_waiting, so
    // the last two rows come from its destructor.
    EXPECT_EQ(Peer(path).rows(), 5) << "what waited is written as the history goes";
}

TEST_F(HistoryTest, ReadingsOlderThanTheKeptDaysAreDroppedAsTimeGoesOn) {
    options.keep_days = 2;
    History history(options, clock, log);
    history.record(reading(Quantity::pressure, start - 3 * 24h, 1013.0));  // never stored
    history.record(reading(Quantity::pressure, start - 36h, 1014.0));
    history.record(reading(Quantity::pressure, start - 1h, 1015.0));
    const Peer peer(path);
    EXPECT_EQ(peer.rows(), 2);
    // That reading is now 36 + 13 = 49 hours old, past the limit of 48, while the one from an hour
    // before the start is only 14 hours old.
    clock.advance(13h);  // the reading 36 hours old is now older than two days
    history.record(reading(Quantity::pressure, start + 13h, 1016.0));
    // One row was dropped and one added, so the count alone would not show the change; the oldest
    // time below does.
    EXPECT_EQ(peer.rows(), 2);
    EXPECT_EQ(peer.count("SELECT min(time) FROM readings_pressure"),
              (start - 1h).time_since_epoch().count());
}

TEST_F(HistoryTest, ADatabaseThatCannotBeHadIsAnErrorAtStart) {
    std::ofstream(dir.path() / "notes.txt") << "these are not readings, and this is no database\n";
    std::filesystem::create_directory(dir.path() / "folder");
    struct Case {
        std::string path;
        std::string reason;
    };
    // Three ways to fail: the parent directory does not exist, the file holds plain text, and the
    // path is itself a directory. SQLite may open a file without reading it, so the text file
    // shows that the constructor also uses the database before it returns.
    const Case cases[] = {
        {(dir.path() / "missing" / "history.sqlite").string(), "unable to open database file"},
        {(dir.path() / "notes.txt").string(), "file is not a database"},
        {(dir.path() / "folder").string(), "unable to open database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        options.database = c.path;
        try {
            History history(options, clock, log);
            ADD_FAILURE() << "opened";
        } catch (const HistoryError& error) {
            // The message names the path first, so a user can tell which setting is meant.
            EXPECT_EQ(std::string(error.what()), c.path + ": " + c.reason);
        }
    }
}

TEST_F(HistoryTest, AFullDiskIsToldOnceAndTheHistoryGoesOnFromMemory) {
    options.max_pages = 12;  // room for the tables and a few hundred readings
    History history(options, clock, log);
    // Readings ten seconds apart all have different times, so none merge. The last lies 29990
    // seconds after the first, still before the start, and its value is 2999 % 100 = 99.
    for (int i = 0; i < 3000; ++i) {
        history.record(reading(Quantity::outdoor_humidity, start - 9h + i * 10s, i % 100));
    }
    EXPECT_EQ(
        lines_with(log.text(), "history: cannot write to " + path + ": database or disk is full"),
        1u);
    // A single line end means a single message in the whole log, although many writes came after
    // the first failure.
    EXPECT_EQ(lines_with(log.text(), "\n"), 1u);
    // The newest reading came long after the disk was full, so the answer must come from memory.
    EXPECT_DOUBLE_EQ(at(history, Quantity::outdoor_humidity, start - 9h + 2999 * 10s)->value, 99);
    EXPECT_LT(Peer(path).rows(), 3000);
}

TEST_F(HistoryTest, ALockedDatabaseGetsWhatItMissedOnceItIsFree) {
    History history(options, clock, log);
    Peer other(path);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // Until the COMMIT the history cannot write.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    history.record(reading(Quantity::indoor_temperature, start - 3min, 21.0));
    history.record(reading(Quantity::indoor_temperature, start - 2min, 21.5));
    // Compares the whole log, so the second failed write must have added nothing to it.
    EXPECT_EQ(log.text(), "history: cannot write to " + path +
                              ": database is locked; the readings are kept in memory and written "
                              "when it works again\n");
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    // The history does not try again before this interval has passed, so without the step the next
    // reading would just join the waiting ones.
    clock.advance(retry_interval);
    history.record(reading(Quantity::indoor_temperature, start + 1min, 22.0));
    EXPECT_EQ(lines_with(log.text(), "history: " + path + " takes the readings again\n"), 1u);
    // The two readings missed under the lock and the new one.
    EXPECT_EQ(other.rows(), 3);
}

}  // namespace
}  // namespace brelon::bridge
