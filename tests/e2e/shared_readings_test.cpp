// Stored readings shared by every node, end to end: many doors on one file store asking the
// station once between them, the MQTT store on a real broker carrying one node's readings to
// another machine, and the last good readings a caller gets when the station cannot answer.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "support/bbs_nodes.h"
#include "support/mosquitto_run.h"
#include "support/ser2net_run.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

using std::chrono::system_clock;

// This line and the next share the words "Station not answering", so a test that finds those words
// nowhere has ruled out both.
const std::string not_answering_line = " Station not answering: no current readings are available.";
const std::string taken_line_start = " Station not answering: these readings were taken ";
// The tests look for this in the door's console output, not in what the caller receives. Its
// absence there is how they tell that a door asked the station.
const std::string not_asked = ": the station is not asked.";

// The doors run in UTC, so that the test can write the times they show.
const std::pair<std::string, std::string> utc = {"TZ", "UTC0"};

// The time is formatted in UTC whatever zone the test machine is in, to match doors run with the
// TZ setting above. The longest format used here gives 20 characters, as in
// "1995-07-14T13:45:02Z", well within the buffer.
std::string utc_text(system_clock::time_point when, const char* format) {
    const std::time_t seconds = system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// The line a caller gets after readings taken at `taken` (whole seconds).
std::string taken_line(system_clock::time_point taken) {
    // For example " Station not answering: these readings were taken 07-14-1995 13:45:02."
    return taken_line_start + utc_text(taken, "%m-%d-%Y %H:%M:%S") + ".";
}

// A readings document as docs/readings.md describes it, with readings unlike station-sim's.
std::string readings_document(system_clock::time_point taken) {
    // Only the "taken" time varies. The temperatures are T071 and T068 where the simulator's
    // report shows 88 and 74, so a page tells by itself whether it came from the store or from the
    // station.
    return R"({
  "format": "brelon-readings",
  "version": 1,
  "taken": ")" +
           utc_text(taken, "%Y-%m-%dT%H:%M:%SZ") + R"(",
  "station_date": "07/14/95",
  "station_time": "13:45:02",
  "replies": {"ATRT": "13:45:02", "ATRTO": "T071", "ATRTI": "T068", "ATRWA": "W012 090",
              "ATRB": "B3012", "ATRR": "R0250"},
  "readings": {"outdoor_temperature": {"value": 71.0, "unit": "F"}}
})";
}
// The row made from the document above: 71 from the ATRTO reply T071 and 68 from the ATRTI reply
// T068.
const std::string stored_temperatures =
    "\u2502     Current Temperature:  71\u00b0F     \u2502"
    "      Current Temperature:  68\u00b0F     \u2502";

// The document and the caller's line carry no fractions of a second, so times are cut down to
// whole seconds before they are stored or compared.
system_clock::time_point whole_seconds(system_clock::time_point when) {
    return std::chrono::floor<std::chrono::seconds>(when);
}

TEST(SharedReadings, DoorsStartedTogetherOnOneFileStoreAskTheStationOnce) {
    TempDir station_dir;
    TempDir lock_dir;
    TempDir shared_dir;  // readable and writable by every node
    StationSimRun sim(station_dir, {"--baud", "9600"});
    const std::string store = (shared_dir.path() / "readings.json").string();
    // Every node gets the same store and the same lock directory, as nodes on one machine would.
    // With an age of 60 s the readings the first door stores are still fresh for the others.
    const NodeSetup setup{{"READINGS=" + store, "READINGSAGE=60"},
                          {{"BRELON_LOCK_DIR", lock_dir.path().string()}, utc}};
    std::vector<std::unique_ptr<BbsNode>> nodes;
    for (std::size_t node = 0; node < many_doors; ++node) {
        nodes.push_back(std::make_unique<BbsNode>("NODE" + std::to_string(node + 1) + " CALLER",
                                                  static_cast<int>(node + 1), sim.endpoint(),
                                                  setup));
    }
    // Callers are answered only after every door was started, so the doors really compete for the
    // station.
    const std::vector<CallerView> views = answer_as_callers(nodes);

    std::size_t asked = 0;
    for (std::size_t node = 0; node < many_doors; ++node) {
        const std::string console = nodes[node]->door->output();
        // A node without the full report is left out of the comparisons and of the count below.
        if (!expect_default_report(views[node],
                                   "node " + std::to_string(node + 1) + "\n" + console)) {
            continue;
        }
        // All nodes are held against the first one: readings from a single query must give
        // identical pages.
        EXPECT_TRUE(views[node].pages == views[0].pages) << "node " << node + 1;
        EXPECT_EQ(views[node].received.find("Station not answering"), std::string::npos);
        // The comparison adds 1 for a door whose console lacks the "not asked" text and 0 for the
        // others.
        asked += console.find(not_asked) == std::string::npos;
    }
    EXPECT_EQ(asked, 1u) << "one door asked the station; the others showed its readings";
    // The count above rests on what the doors say; this checks it against the commands the
    // simulator received.
    EXPECT_EQ(sim.commands(), whole_queries(1)) << "one query for every door";
}

TEST(SharedReadings, TheMqttStoreCarriesOneNodesReadingsToAnotherMachine) {
    if (MosquittoRun::program().empty()) {
        GTEST_SKIP() << "mosquitto is not installed (Debian package mosquitto)";
    }
    MosquittoRun broker;
    const std::string store = broker.store_name("weather/brelon");
    TempDir station_dir;
    StationSimRun sim(station_dir, {"--baud", "9600"});
    TempDir first_machine;
    TempDir second_machine;
    // A lock directory of its own is what makes a node count as another machine here. The broker
    // and the station are all that the two have in common.
    auto on = [&](const TempDir& machine, const std::string& age) {
        return NodeSetup{{"READINGS=" + store, "READINGSAGE=" + age},
                         {{"BRELON_LOCK_DIR", machine.path().string()}, utc}};
    };

    // The start is cut to a whole second for the loop at the end. From 12:00:00.7 to 12:00:05.2,
    // steps of one second would stop at 12:00:04.7 and never try 12:00:05.
    const auto before_first = whole_seconds(system_clock::now());
    BbsNode first("ANN ARBOR", 1, sim.endpoint(), on(first_machine, "60"));
    const CallerView first_view = answer_as_caller(first);
    const auto after_first = system_clock::now();
    ASSERT_TRUE(expect_default_report(first_view, first.door->output()));
    // The later checks compare against this one query, so the test stops if the first node did not
    // make it.
    ASSERT_EQ(sim.commands(), whole_queries(1));

    // The node number is 1 again, on the other machine.
    BbsNode second("BOB BRANDT", 1, sim.endpoint(), on(second_machine, "60"));
    const CallerView second_view = answer_as_caller(second);
    ASSERT_TRUE(expect_default_report(second_view, second.door->output()));
    EXPECT_TRUE(second_view.pages == first_view.pages);
    // The console names the topic and the broker's address, which shows where the second node's
    // readings came from. The time after "taken " is left out because it is not known exactly.
    const std::string from_broker =
        " Readings from MQTT topic weather/brelon at 127.0.0.1:" + std::to_string(broker.port()) +
        ", taken ";
    EXPECT_NE(second.door->output().find(from_broker), std::string::npos) << second.door->output();
    EXPECT_NE(second.door->output().find(not_asked), std::string::npos);
    EXPECT_EQ(sim.commands(), whole_queries(1)) << "the station was not touched";

    // Later the station falls silent: a third node, which asks it every time, shows the first
    // node's readings and when they were taken.
    TempDir silent_dir;
    StationSimRun silent(silent_dir, {"--silent"});
    // An age of 0 makes this node ask although the broker holds readings. It meets the silent
    // simulator and has to fall back on them.
    BbsNode third("CAROL CHU", 1, silent.endpoint(), on(second_machine, "0"));
    const CallerView third_view = answer_as_caller(third);
    ASSERT_TRUE(expect_default_report(third_view, third.door->output()));
    const std::vector<std::string>& last_page = third_view.pages.back();
    bool taken_shown = false;
    // The exact second of the first node's query is unknown, so each second of its run is tried
    // against the caller's last page.
    for (auto taken = before_first; taken <= after_first; taken += std::chrono::seconds(1)) {
        taken_shown = taken_shown || has_row(last_page, taken_line(taken));
    }
    EXPECT_TRUE(taken_shown) << "taken while the first node ran\n" << dump(last_page);
}

TEST(SharedReadings, ADoorTurnedAwayByABusySerialServerFindsTheReadingsOnReconnecting) {
    if (MosquittoRun::program().empty() || Ser2netRun::program().empty()) {
        GTEST_SKIP() << "needs mosquitto and ser2net (Debian packages mosquitto, ser2net)";
    }
    MosquittoRun broker;
    TempDir station_dir;
    // About five seconds a query through the server: the second door is turned away for long.
    StationSimRun sim(station_dir, {"--baud", "2400"});
    Ser2netRun server(station_dir, sim.endpoint());  // one connection at a time
    TempDir first_machine;
    TempDir second_machine;
    // Both machines use the same topic but separate lock directories, so no lock file can keep the
    // second door away from the serial server.
    auto on = [&](const TempDir& machine) {
        return NodeSetup{{"READINGS=" + broker.store_name("weather/brelon"), "READINGSAGE=60"},
                         {{"BRELON_LOCK_DIR", machine.path().string()}, utc}};
    };
    BbsNode first("ANN ARBOR", 1, server.endpoint(), on(first_machine));
    AnsweringCallers callers;
    callers.add(first);
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Two commands at the simulator show that the first door is inside its query and holds the
    // server's only connection. Starting the second door sooner would leave open which of them got
    // in.
    while (sim.commands().size() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    // The loop also ends at its deadline, so the count has to be checked again before going on.
    ASSERT_GE(sim.commands().size(), 2u) << first.door->output();
    BbsNode second("BOB BRANDT", 1, server.endpoint(), on(second_machine));
    callers.add(second);
    const std::vector<CallerView> views = callers.views();

    ASSERT_TRUE(expect_default_report(views[0], first.door->output()));
    ASSERT_TRUE(expect_default_report(views[1], second.door->output()));
    EXPECT_TRUE(views[1].pages == views[0].pages);
    // The second door began with no readings to find and was kept out by the server. This text
    // shows that it looked in the store again and did not run a query once the line was free.
    EXPECT_NE(second.door->output().find(not_asked), std::string::npos) << second.door->output();
    EXPECT_EQ(sim.commands(), whole_queries(1)) << "the first door's query served both";
}

// A station answering noise is still answering: the caller sees what it sent, the session's
// line counts the replies that had their form, and the store keeps the last good readings
// unless every reply the door keeps had its form.
// The store keeps the station's own replies; each node shows them in its own units, whether
// they came from the station or from the store.
TEST(SharedReadings, NodesShowTheStoredStationRepliesEachInItsOwnUnits) {
    TempDir station_dir;
    TempDir lock_dir;
    TempDir shared_dir;
    StationSimRun sim(station_dir);
    const std::string store = (shared_dir.path() / "readings.json").string();
    // The simulator's outdoor reply is T088, shown as it stands in Fahrenheit.
    const std::string fahrenheit =
        "\u2502     Current Temperature:  88\u00b0F     \u2502"
        "      Current Temperature:  74\u00b0F     \u2502";
    // The same replies converted: (88 - 32) * 5 / 9 is 31.1, shown as 31, and (74 - 32) * 5 / 9 is
    // 23.3, shown as 23.
    const std::string celsius =
        "\u2502     Current Temperature:  31\u00b0C     \u2502"
        "      Current Temperature:  23\u00b0C     \u2502";
    struct Case {
        const char* what;
        std::string units_line;
        std::string row;
        bool station_asked;
    };
    // The order matters. The first case finds an empty store and fills it from the station; the
    // other two read what it left, so the store must not be made anew in the loop.
    const Case cases[] = {
        {"metric, from the station", "UNITS=metric", celsius, true},
        {"unset, from the store", "", fahrenheit, false},
        {"metric, from the store", "UNITS=metric", celsius, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ten minutes of age keep the first node's readings fresh until the third node has run.
        std::vector<std::string> config = {"READINGS=" + store, "READINGSAGE=600"};
        // With an empty units line the setting is absent from the configuration, not present
        // without a value.
        if (!c.units_line.empty()) {
            config.push_back(c.units_line);
        }
        BbsNode node("JOE CALLER", ++number, sim.endpoint(),
                     {config, {{"BRELON_LOCK_DIR", lock_dir.path().string()}, utc}});
        const CallerView view = answer_as_caller(node);
        ASSERT_TRUE(view.finished) << node.door->output() << "\n" << node.caller.received();
        ASSERT_FALSE(view.pages.empty());
        EXPECT_TRUE(has_row(view.pages[0], c.row)) << dump(view.pages[0]);
        // Both sides are truth values: the text is missing exactly when the case expects the
        // station to be asked.
        EXPECT_EQ(node.door->output().find(not_asked) == std::string::npos, c.station_asked);
        // The store is read after every node, the metric ones too. It must still hold T088 as the
        // station sent it, since a converted value would be wrong for nodes in other units.
        const std::string stored = shared_dir.read("readings.json");
        EXPECT_NE(stored.find("\"ATRTO\": \"T088\""), std::string::npos) << stored;
    }
    EXPECT_EQ(sim.commands(), whole_queries(1)) << "one query for the three nodes";
}

TEST(SharedReadings, AStationAnsweringGarbageNeverReplacesTheStoredReadings) {
    std::string all_garbage;
    for (const std::string& command : query_commands()) {
        // Each line of the replies file is a command, a tab and the reply to give. The doubled
        // backslash puts the four characters \x01 into the file, not a control byte.
        all_garbage += command + "\t#\\x01 ~garbage\n";
    }
    struct Case {
        const char* what;
        std::string replies;  // station-sim's replies in place of its defaults
        std::string station;  // the session line's station part
        bool stored_kept;
    };
    // The form is counted over 40 of the 44 replies, so a single bad one gives 39 of 40. ATEC is
    // not among the 40: its odd reply leaves the session line without a form count, and the store
    // is replaced as after a good query.
    const Case cases[] = {
        {"every reply garbage", all_garbage,
         "answered 44 of 44, 0 of 40 replies in form (first out of form: ATRT)", true},
        {"one reading a digit short", "ATRTO\tT88\n",
         "answered 44 of 44, 39 of 40 replies in form (first out of form: ATRTO)", true},
        {"the station date garbled", "ATRD\t95-07-14\n",
         "answered 44 of 44, 39 of 40 replies in form (first out of form: ATRD)", true},
        {"a set-up reply, which nothing reads", "ATEC\tECHO IS OFF\n", "answered 44 of 44 ending",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("replies.txt", c.replies);
        StationSimRun sim(dir, {"--replies", (dir.path() / "replies.txt").string()});
        TempDir store_dir;
        // Two hours is well past the age of 60 s, so the door does ask the station and has a
        // reason to replace the document.
        const std::string document = readings_document(whole_seconds(system_clock::now()) - 2h);
        store_dir.write("readings.json", document);
        TempDir lock_dir;
        BbsNode node(
            "JOE CALLER", 1, sim.endpoint(),
            {{"READINGS=" + (store_dir.path() / "readings.json").string(), "READINGSAGE=60"},
             {{"BRELON_LOCK_DIR", lock_dir.path().string()},
              {"BRELON_REPLY_WAIT_MS", "50"},
              {"BRELON_LOG", (dir.path() / "node.log").string()},
              utc}});
        const CallerView view = answer_as_caller(node, 30s);
        ASSERT_TRUE(view.finished) << node.door->output() << "\n" << node.caller.received();
        // The first page is read by index below, so the test stops here if the report is missing.
        ASSERT_GE(view.pages.size(), 3u);
        // The caller must see what the station sent, garbage included, and not the stored 71 and
        // 68 in its place.
        EXPECT_FALSE(has_row(view.pages[0], stored_temperatures)) << "the station's report";
        EXPECT_EQ(view.received.find(taken_line_start), std::string::npos);

        const std::string log = dir.read("node.log");
        EXPECT_NE(log.find(" station " + c.station), std::string::npos) << log;
        const std::string stored = store_dir.read("readings.json");
        if (c.stored_kept) {
            // The whole text is compared, so even a rewrite with the same readings and a new time
            // would fail.
            EXPECT_EQ(stored, document);
        } else {
            // T088 is the simulator's own reply, while the earlier document had T071, so finding
            // it proves the replacement.
            EXPECT_NE(stored.find("\"T088\""), std::string::npos) << stored;
        }
    }
}

// The first two faults keep the door from reaching a station at all; with the other two the line
// opens, but no usable replies arrive.
enum class Fault { cannot_be_opened, refuses_connections, silent, trickles };

struct FaultCase {
    const char* name;
    Fault fault;
    std::optional<std::chrono::seconds> stored_age;  // nullopt: nothing stored
    bool shown;                                      // the stored readings are shown
};

// GoogleTest finds this by its name and prints the case name in failures; otherwise it would print
// the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
std::string fault_case_name(const ::testing::TestParamInfo<FaultCase>& info) {
    return info.param.name;
}

// It holds no state of its own; each test takes everything from its parameter.
class StationCannotAnswer : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StationCannotAnswer, TheCallerGetsTheLastGoodReadingsOrIsToldThereAreNone) {
    const FaultCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> sim_arguments;
    if (c.fault == Fault::silent) {
        sim_arguments = {"--silent"};
    } else if (c.fault == Fault::trickles) {
        sim_arguments = {"--trickle-ms", "10"};
    }
    // The simulator runs for every fault, but for the first two the endpoint is replaced below and
    // the door never gets its address.
    StationSimRun sim(dir, sim_arguments);
    std::string endpoint = sim.endpoint();
    // It is made for every case and lives to the end of the test, so the port it stands for
    // remains available while the door tries it.
    const RefusingPort refusing;
    if (c.fault == Fault::cannot_be_opened) {
        endpoint = "/dev/brelon-no-such-device";
    } else if (c.fault == Fault::refuses_connections) {
        endpoint = refusing.endpoint();
    }
    TempDir store_dir;
    // The age is taken off the current time, so -3600 s gives a time one hour ahead. With nothing
    // stored the value is not used.
    const auto taken = whole_seconds(system_clock::now()) - c.stored_age.value_or(0s);
    // Without an age no file is written, and the door is pointed at a store file that does not
    // exist.
    if (c.stored_age) {
        store_dir.write("readings.json", readings_document(taken));
    }
    TempDir lock_dir;
    BbsNode node(
        "JOE CALLER", 1, endpoint,
        {{"READINGS=" + (store_dir.path() / "readings.json").string(), "READINGSAGE=60"},
         {{"BRELON_LOCK_DIR", lock_dir.path().string()}, {"BRELON_REPLY_WAIT_MS", "50"}, utc}});
    // A trickle runs into the station session's bound: 120 cycles of 50 ms.
    const CallerView view = answer_as_caller(node, 30s);
    ASSERT_TRUE(view.finished) << node.door->output() << "\n" << node.caller.received();

    // The notice about the readings comes after any report, so it is looked for on the last page.
    const std::vector<std::string>& end = view.pages.back();
    if (c.shown) {
        ASSERT_GE(view.pages.size(), 3u);
        EXPECT_TRUE(has_row(view.pages[0], stored_temperatures)) << dump(view.pages[0]);
        // The time was cut to a whole second before it was stored, so the exact line can be
        // expected here, unlike for readings a node took itself.
        EXPECT_TRUE(has_row(end, taken_line(taken))) << dump(end);
        EXPECT_FALSE(has_row(end, not_answering_line));
    } else {
        EXPECT_TRUE(has_row(end, not_answering_line)) << dump(end);
        EXPECT_EQ(view.received.find("CURRENT WEATHER CONDITIONS"), std::string::npos)
            << "no report of nothing";
        EXPECT_EQ(view.received.find(taken_line_start), std::string::npos);
    }
    // Whether readings were shown or not, the session must end in the normal way and hand the
    // caller back.
    EXPECT_TRUE(view.received.ends_with("  Returning to main menu.\r\n\r\n"));
}

// Old enough to be past READINGSAGE=60, so that the station is asked, and young enough to be shown
// when it fails.
constexpr std::chrono::seconds two_hours{2 * 3600};

// Every fault runs with and without stored readings. The last two cases test the limits with one
// fault: 24 * 3600 + 60 is 86460 s, one minute over a day, and a negative age puts the time in the
// future. In both a document exists but must be treated as if there were none.
INSTANTIATE_TEST_SUITE_P(
    Faults, StationCannotAnswer,
    ::testing::Values(
        FaultCase{"CannotBeOpenedStored", Fault::cannot_be_opened, two_hours, true},
        FaultCase{"CannotBeOpenedNothingStored", Fault::cannot_be_opened, std::nullopt, false},
        FaultCase{"RefusesConnectionsStored", Fault::refuses_connections, two_hours, true},
        FaultCase{"RefusesConnectionsNothingStored", Fault::refuses_connections, std::nullopt,
                  false},
        FaultCase{"SilentStored", Fault::silent, two_hours, true},
        FaultCase{"SilentNothingStored", Fault::silent, std::nullopt, false},
        FaultCase{"TricklesStored", Fault::trickles, two_hours, true},
        FaultCase{"TricklesNothingStored", Fault::trickles, std::nullopt, false},
        // Older than a day, or from a node whose clock runs an hour ahead: not shown.
        FaultCase{"SilentStoredADayAgo", Fault::silent, std::chrono::seconds(24 * 3600 + 60),
                  false},
        FaultCase{"SilentStoredInTheFuture", Fault::silent, std::chrono::seconds(-3600), false}),
    fault_case_name);

}  // namespace
}  // namespace brelon::testing
