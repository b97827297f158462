#include "store/readings_sharing.h"

#include <gtest/gtest.h>

#include <deque>

namespace brelon::store {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

constexpr TimePoint noon{std::chrono::hours(24 * 20000 + 12)};

StoredReadings taken_at(TimePoint taken) {
    return {{"07/14/95", {{"ATRTO", "T072"}}}, taken};
}

// A store that answers each read with the next outcome it was given (the last one again when
// they run out) and keeps count of what it was asked.
class ScriptedStore final : public ReadingsStore {
  public:
    struct Counts {
        int reads = 0;
        int writes = 0;
    };
    ScriptedStore(std::deque<ReadOutcome> reads, WriteOutcome write, Counts& counts)
        : reads_(std::move(reads)), write_(std::move(write)), counts_(counts) {}

    WriteOutcome write(const StoredReadings&) override {
        ++counts_.writes;
        return write_;
    }
    ReadOutcome read() override {
        ++counts_.reads;
        ReadOutcome next = reads_.front();
        if (reads_.size() > 1) {
            reads_.pop_front();
        }
        return next;
    }
    std::string description() const override { return "file /srv/readings.json"; }

  private:
    std::deque<ReadOutcome> reads_;
    WriteOutcome write_;
    Counts& counts_;
};

ReadOutcome holding(TimePoint taken) {
    return {taken_at(taken), Trouble::none, {}};
}

struct Sharing {
    Sharing(std::deque<ReadOutcome> reads, std::chrono::seconds max_age = 60s,
            WriteOutcome write = {true, Trouble::none, {}})
        : sharing(std::make_unique<ScriptedStore>(std::move(reads), std::move(write), counts),
                  max_age, [this](const std::string& line) { told.push_back(line); }) {}

    ScriptedStore::Counts counts;
    std::vector<std::string> told;
    ReadingsSharing sharing;
};

TEST(ReadingsSharing, FreshReadingsAreToldWithTheirAgeAndTheStoreIsReadOnce) {
    Sharing s({holding(noon - 30s)});
    ASSERT_TRUE(s.sharing.fresh(noon));
    EXPECT_TRUE(s.sharing.last_good(noon));
    EXPECT_EQ(s.counts.reads, 1);
    ASSERT_EQ(s.told.size(), 1u);
    EXPECT_EQ(s.told[0], "Readings from file /srv/readings.json, taken " +
                             local_time_text(noon - 30s) +
                             " (30 s old): the station is not asked.");
}

TEST(ReadingsSharing, FreshnessFollowsTheAgeAndLastGoodTheOneDayBound) {
    struct Case {
        std::string_view what;
        std::chrono::seconds max_age;
        TimePoint taken;
        bool fresh;
        bool last_good;
    };
    const Case cases[] = {
        {"young", 60s, noon - 59s, true, true},
        {"as old as the age", 60s, noon - 60s, false, true},
        {"no age set", 0s, noon - 1s, false, true},
        {"a day old", 60s, noon - 24h, false, false},
        {"just under a day", 60s, noon - 24h + 1s, false, true},
        {"from the future", 60s, noon + 1s, false, false},
    };
    for (const Case& c : cases) {
        Sharing s({holding(c.taken)}, c.max_age);
        EXPECT_EQ(s.sharing.fresh(noon).has_value(), c.fresh) << c.what;
        EXPECT_EQ(s.sharing.last_good(noon).has_value(), c.last_good) << c.what;
        EXPECT_EQ(s.counts.reads, 1) << c.what;
    }
}

TEST(ReadingsSharing, EachTroubleIsToldOnceAndAnEmptyStoreNotAtAll) {
    Sharing s({read_failure(Trouble::not_parseable, "not JSON"),
               read_failure(Trouble::not_parseable, "not JSON"),
               read_failure(Trouble::no_readings, "nothing yet"), holding(noon - 1s)});
    EXPECT_FALSE(s.sharing.fresh(noon));
    EXPECT_FALSE(s.sharing.fresh_again(noon));
    EXPECT_FALSE(s.sharing.fresh_again(noon));
    EXPECT_TRUE(s.sharing.fresh_again(noon));
    EXPECT_EQ(s.counts.reads, 4);
    ASSERT_EQ(s.told.size(), 2u);
    EXPECT_EQ(s.told[0], "Readings from file /srv/readings.json: not parseable: not JSON.");
    EXPECT_TRUE(s.told[1].ends_with("(1 s old): the station is not asked.")) << s.told[1];
}

TEST(ReadingsSharing, AnUnreachableBrokerOrAStoreNeverLookedAtIsNotAskedAgain) {
    Sharing never_looked({holding(noon - 1s)});
    EXPECT_FALSE(never_looked.sharing.fresh_again(noon));
    EXPECT_EQ(never_looked.counts.reads, 0);

    Sharing unreachable(
        {read_failure(Trouble::broker_unreachable, "127.0.0.1:1: refused"), holding(noon - 1s)});
    EXPECT_FALSE(unreachable.sharing.fresh(noon));
    EXPECT_FALSE(unreachable.sharing.fresh_again(noon));
    EXPECT_FALSE(unreachable.sharing.last_good(noon));
    EXPECT_EQ(unreachable.counts.reads, 1);
    EXPECT_EQ(unreachable.told, std::vector<std::string>{"Readings from file /srv/readings.json: "
                                                         "broker unreachable: 127.0.0.1:1: "
                                                         "refused."});
}

TEST(ReadingsSharing, AFailedWriteIsToldAndAGoodOneIsNot) {
    Sharing good({holding(noon)});
    good.sharing.keep(taken_at(noon).readings, noon);
    EXPECT_TRUE(good.told.empty());

    Sharing failing({holding(noon)}, 60s, write_failure(Trouble::not_written, "disk full"));
    failing.sharing.keep(taken_at(noon).readings, noon);
    EXPECT_EQ(failing.counts.writes, 1);
    EXPECT_EQ(failing.told,
              std::vector<std::string>{"Readings not kept in file /srv/readings.json: disk full."});
}

TEST(ReadingsSharing, WithoutAUsableStoreNothingIsStoredAndOnlyTheNameIsTold) {
    std::vector<std::string> told;
    const auto tell = [&told](const std::string& line) { told.push_back(line); };
    for (std::string_view name : {"", "ftp://host/readings"}) {
        told.clear();
        ReadingsSharing sharing(name, 60s, tell);
        EXPECT_FALSE(sharing.fresh(noon));
        EXPECT_FALSE(sharing.last_good(noon));
        sharing.keep(taken_at(noon).readings, noon);
        EXPECT_EQ(told.size(), name.empty() ? 0u : 1u) << name;
    }
    EXPECT_TRUE(
        told[0].starts_with("Readings store ftp://host/readings (READINGS=) cannot be "
                            "used: ftp:// is not a kind of readings store"))
        << told[0];
}

}  // namespace
}  // namespace brelon::store
