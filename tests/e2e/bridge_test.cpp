// The real station-bridge between the stations sysops own and the real door: readings decoded
// by the real rtl_433 or published as weewx publishes them, answered on a loopback port, and
// the door's report showing them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "store/readings_store.h"
#include "support/bbs_nodes.h"
#include "support/bridge_run.h"
#include "support/mosquitto_run.h"
#include "support/remote_door.h"
#include "support/rtl433_transmissions.h"
#include "support/screen.h"

namespace brelon::testing {
namespace {

using namespace std::chrono_literals;

// A source that runs rtl_433 once for each transmission, then ends.
std::string rtl433_source(const std::vector<std::string>& transmissions) {
    std::string runs;
    for (const std::string& t : transmissions) {
        runs += (runs.empty() ? "" : "; ") + rtl433_command(t) + " 2>/dev/null";
    }
    return "exec:sh -c '" + runs + "'";
}

// The door for one caller on a pty, its station the bridge; the caller's screen once the
// report's first page is there.
struct DoorOnBridge {
    explicit DoorOnBridge(const BridgeRun& bridge) {
        dir.write("BRELON.CFG", remote_door_config());
        dir.write("DOOR.SYS", remote_door_sys("0"));
        door = std::make_unique<ProgramRun>(
            RunOptions{BRELON_BIN,
                       {},
                       dir.path(),
                       remote_door_environment(caller.device(), bridge.endpoint())});
    }
    TempDir dir;
    CallerLine caller;
    std::unique_ptr<ProgramRun> door;
};

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(rtl_433, X_OK) != 0) {
            GTEST_SKIP() << "rtl_433 is not installed (Debian package rtl-433)";
        }
    }
    TempDir dir;
};

// The caller's screen at each stop of the report: its two prompts and its end.
std::vector<std::string> report_pages(DoorOnBridge& node) {
    std::vector<std::string> pages;
    auto take_page = [&] {
        Screen screen;
        screen.feed_cp437(node.caller.received());
        pages.push_back(screen.dump());
    };
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        if (!node.caller.wait_for_count(paging_prompt, prompt)) {
            return pages;
        }
        take_page();
        node.caller.type("c");
    }
    if (node.caller.wait_for(report_pause_text)) {
        take_page();
    }
    return pages;
}

TEST_F(BridgeTest, TheDoorShowsWhatTheRoofsTransmissionsCarried) {
    const std::string indoor_unit = wh25_transmission(90, 226, 40, 10017);
    BridgeRun bridge(dir, {"--altitude", "100", "--sensor", "indoor=Fineoffset-WH25",
                           rtl433_source({transmission(roof_unit), indoor_unit})});
    // The indoor unit's readings come last.
    ASSERT_TRUE(eventually([&] { return bridge.ask({"ATRTI"}).front() == "T073"; }))
        << bridge.log();
    DoorOnBridge node(bridge);
    const std::vector<std::string> pages = report_pages(node);
    ASSERT_EQ(pages.size(), 3u) << node.caller.received();
    // -3.7 C and 22.6 C; 7.5 and 12.3 m/s from the SW; 88 % and 40 %; 1001.7 hPa at 100 m.
    const std::vector<std::pair<std::size_t, std::string>> shown = {
        {0, "│     Current Temperature:  25°F     │      Current Temperature:  73°F     │"},
        {1, "Average Wind Speed:   17 mph from 225° SW"},
        {1, "Average Wind Chill:   12 °F"},
        {1, "Gusts   Wind Speed:   28 mph from 225° SW"},
        {2, "│     Current Humidity:     88%      │      Current Humidity:     40%      │"},
        {2, "Current Barometer:   29.93 in."},
        // What the bridge cannot know yet (no day behind it, one rain total) is not available,
        // never a number.
        {0, "Highest Temperature: N/A°F"},
        {1, "Average Wind Speed:  N/A mph  [ calm ]"},
        {2, "Highest Barometer:    N/A  in."},
        {2, "Rainfall  Total:   N/A  in."},
    };
    for (const auto& [page, text] : shown) {
        EXPECT_NE(pages[page].find(text), std::string::npos) << text << "\n" << pages[page];
    }
}

// A weewx station: its loop messages in METRIC units, retained on the broker, so a bridge that
// subscribes later gets the last one; the broker gone, the bridge answers from what it keeps.
TEST(BridgeOnWeewx, ALoopMessageOnTheBrokerIsAnsweredAndOutlivesTheBroker) {
    if (MosquittoRun::program().empty()) {
        GTEST_SKIP() << "mosquitto is not installed (Debian package mosquitto)";
    }
    auto broker = std::make_unique<MosquittoRun>();
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    broker->publish_retained(
        "weather/loop",
        R"({"dateTime": ")" + std::to_string(now.time_since_epoch().count()) +
            R"(", "usUnits": "16", "outTemp_C": "-5.0", "outHumidity": "71.0",)"
            R"( "barometer_mbar": "1013.2", "windSpeed_kph": "16.09344", "windDir": "270.0",)"
            R"( "windGust_kph": "32.18688", "windGustDir": "280.0", "inTemp_C": "21.5"})");
    TempDir dir;
    BridgeRun bridge(dir, {broker->store_name("weather/loop")});
    // weewx's inside temperature is the indoor one.
    const std::vector<std::string> commands = {"ATRTO", "ATRHO", "ATRB", "ATRWA", "ATRWG", "ATRTI"};
    const std::vector<std::string> expected = {"T023",     "H071",     "B2992",
                                               "W010 270", "W020 280", "T071"};
    ASSERT_TRUE(eventually([&] { return bridge.ask(commands) == expected; }))
        << ::testing::PrintToString(bridge.ask(commands)) << bridge.log();
    broker.reset();
    ASSERT_TRUE(eventually([&] {
        return bridge.log().find("; connecting again in ") != std::string::npos;
    })) << bridge.log();
    EXPECT_EQ(bridge.ask(commands), expected) << bridge.log();
}

// Readings come back from the database after a restart, and a database that cannot be made
// stops the start with the reason.
TEST_F(BridgeTest, ARestartKeepsTheReadingsAndABadDatabaseIsRefused) {
    const std::vector<std::string> commands = {"ATRTO", "ATRHO", "ATRWG"};
    const std::vector<std::string> expected = {"T025", "H088", "W028 225"};
    {
        BridgeRun first(dir, {rtl433_source({transmission(roof_unit)})});
        ASSERT_TRUE(eventually([&] { return first.ask(commands) == expected; })) << first.log();
        EXPECT_EQ(first.stop(), 0);
    }
    BridgeRun second(dir, {"exec:true"});  // a source that never gives a reading
    EXPECT_EQ(second.ask(commands), expected) << second.log();
    second.program().signal(SIGINT);  // Ctrl-C, for a bridge run by hand
    EXPECT_EQ(second.program().wait_exit(), 0);

    ProgramRun refused(
        {BRIDGE_BIN,
         {"--database", (dir.path() / "no/such/dir/b.sqlite").string(), "--listen", "0", "-"},
         dir.path(),
         {{"BRELON_LOG", (dir.path() / "refused.log").string()}}});
    EXPECT_EQ(refused.wait_exit(), 1);
    EXPECT_NE(refused.output().find("station-bridge: database "), std::string::npos)
        << refused.output();
}

// Without syslog and the fallback file, standard error says so once, before anything else.
TEST(BridgeLog, WhenNoPlaceTakesTheLogStandardErrorSaysSo) {
    TempDir dir;
    ProgramRun refused(
        {BRIDGE_BIN,
         {"--database", (dir.path() / "no/such/dir/b.sqlite").string(), "--listen", "0", "-"},
         dir.path(),
         {{"BRELON_LOG", ""},
          {"BRELON_TEST_SYSLOG_SOCKET", (dir.path() / "no-syslog").string()},
          {"BRELON_TEST_FALLBACK_LOG", (dir.path() / "missing/bridge.log").string()}}});
    EXPECT_EQ(refused.wait_exit(), 1);
    const std::string lost = "station-bridge: Log lines are lost: syslog unusable: connect to " +
                             (dir.path() / "no-syslog").string();
    EXPECT_EQ(refused.output().find(lost), 0u) << refused.output();
    EXPECT_EQ(occurrences(refused.output(), "Log lines are lost"), 1u) << refused.output();
}

// With --publish the readings go to a readings store every minute, the first soon after they
// come, as a door's READINGS= reads them, without a caller.
TEST_F(BridgeTest, PublishedReadingsAreWhatADoorsStoreReads) {
    const std::string store = (dir.path() / "readings.json").string();
    BridgeRun bridge(dir, {"--publish", store, rtl433_source({transmission(roof_unit)})});
    ASSERT_TRUE(eventually([&] { return bridge.ask({"ATRTO"}).front() == "T025"; }))
        << bridge.log();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(store); })) << bridge.log();
    const store::ReadOutcome read = store::open_readings_store(store).store->read();
    ASSERT_TRUE(read.readings) << read.reason;
    EXPECT_EQ(read.readings->readings.reply("ATRTO"), "T025");
    EXPECT_EQ(read.readings->readings.reply("ATRWG"), "W028 225");
}

// Lines that are no readings are skipped and logged with their reason; the good ones between
// them are taken, and nothing stops the bridge.
TEST_F(BridgeTest, BadLinesAreSkippedAndToldWhileTheGoodOnesAreTaken) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string time = std::to_string(now.time_since_epoch().count());
    const std::string lines = R"(not json\n[1, 2]\n{"model": "M", "id": 1, "time": ")" + time +
                              R"(", "temperature_C": 500}\n{"model": "M", "id": 1, "time": ")" +
                              time +
                              R"(", "temperature_C": "warm"}\n{"model": "M", "id": 1, "time": ")" +
                              time + R"(", "temperature_C": 20.0, "humidity": 50}\n)";
    BridgeRun bridge(dir, {"exec:printf '" + lines + "'"});
    ASSERT_TRUE(eventually([&] { return bridge.ask({"ATRTO"}).front() == "T068"; }))
        << bridge.log();
    const std::string log = bridge.log();
    for (const char* reason : {"not a JSON object", "outside", "not a number"}) {
        EXPECT_NE(log.find(reason), std::string::npos) << reason << "\n" << log;
    }
    EXPECT_EQ(bridge.ask({"ATRHO"}).front(), "H050") << "the bridge goes on";
}

// The pages with every time of day made alike: doors that ask in different seconds are told
// different station times.
std::vector<std::vector<std::string>> without_times(std::vector<std::vector<std::string>> pages) {
    const std::regex time_of_day("[0-9]{2}:[0-9]{2}:[0-9]{2}");
    for (auto& page : pages) {
        for (std::string& row : page) {
            row = std::regex_replace(row, time_of_day, "hh:mm:ss");
        }
    }
    return pages;
}

// Many doors at once on one bridge, each with its own caller: every one gets the whole report,
// the same as the others, in its turn at the station's queue.
TEST_F(BridgeTest, SixtyFourDoorsAtOnceEachGetTheWholeReport) {
#ifdef BRELON_SANITIZED
    constexpr std::size_t doors = 8;
#else
    constexpr std::size_t doors = 64;
#endif
    BridgeRun bridge(dir, {rtl433_source({transmission(roof_unit)})});
    ASSERT_TRUE(eventually([&] { return bridge.ask({"ATRTO"}).front() == "T025"; }))
        << bridge.log();
    TempDir lock_dir;
    const NodeSetup setup{{}, {{"BRELON_LOCK_DIR", lock_dir.path().string()}}};
    std::deque<BbsNode> nodes;
    AnsweringCallers callers(120s);
    for (std::size_t n = 0; n < doors; ++n) {
        callers.add(nodes.emplace_back("CALLER " + std::to_string(n), static_cast<int>(n) + 1,
                                       bridge.endpoint(), setup));
    }
    const std::vector<CallerView> views = callers.views();
    for (std::size_t n = 0; n < views.size(); ++n) {
        EXPECT_TRUE(views[n].finished) << "door " << n << "\n" << views[n].received;
        if (n > 0 && views[0].finished) {
            EXPECT_TRUE(without_times(views[n].pages) == without_times(views[0].pages))
                << "door " << n;
        }
    }
}

}  // namespace
}  // namespace brelon::testing
