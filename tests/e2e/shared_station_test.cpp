// One weather station for every node: many doors started together, each with its own caller, on
// one station-sim reached through ser2net, by tcp: or by its device; doors on two machines (two
// lock directories) behind one ser2net connection; the reset utility in the queue of a tcp:
// station; programs kept out of the lock directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/bbs_nodes.h"
#include "support/ser2net_run.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

using Clock = std::chrono::steady_clock;

enum class Route { ser2net, tcp, device };

constexpr const char* route_names[] = {"Ser2netTwoConnections", "Tcp", "Device"};

void PrintTo(Route route, std::ostream* out) {
    *out << route_names[static_cast<int>(route)];
}

std::string route_name(const ::testing::TestParamInfo<Route>& info) {
    return route_names[static_cast<int>(info.param)];
}

// station-sim at 9600 bps and the endpoint the doors reach it by.
struct RoutedStation {
    explicit RoutedStation(Route route)
        : sim(dir, route == Route::tcp ? std::vector<std::string>{"--listen", "0", "--baud", "9600"}
                                       : std::vector<std::string>{"--baud", "9600"}) {
        if (route == Route::ser2net) {
            // Two connections allowed: the doors' own queue is what keeps them apart.
            server = std::make_unique<Ser2netRun>(dir, sim.endpoint(),
                                                  std::vector<std::string>{"max-connections: 2"});
        }
    }
    std::string endpoint() const { return server ? server->endpoint() : sim.endpoint(); }

    TempDir dir;
    StationSimRun sim;
    std::unique_ptr<Ser2netRun> server;
};

std::string caller_name(std::size_t node) {
    return "NODE" + std::to_string(node + 1) + " CALLER";
}

std::string greeting(std::size_t node) {
    return " Welcome, Node" + std::to_string(node + 1) + ", to ";
}

// Waits until `condition` holds; false when `bound` passed first.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class SharedStation : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        if (GetParam() == Route::ser2net && Ser2netRun::program().empty()) {
            GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
        }
    }
};

TEST_P(SharedStation, EveryDoorGetsTheWholeReportFromWholeQueriesInTheOrderItBeganToWait) {
    RoutedStation station(GetParam());
    TempDir lock_dir;
    const NodeSetup setup{
        {}, {{"BRELON_LOCK_DIR", lock_dir.path().string()}, {"BRELON_REPLY_WAIT_MS", "250"}}};
    std::vector<std::unique_ptr<BbsNode>> nodes;
    AnsweringCallers callers(120s);
    auto reported = [&] {
        return static_cast<std::size_t>(std::count_if(nodes.begin(), nodes.end(), [](auto& node) {
            return node->caller.count(node_prompt) > 0;
        }));
    };
    for (std::size_t node = 0; node < many_doors; ++node) {
        nodes.push_back(std::make_unique<BbsNode>(caller_name(node), static_cast<int>(node + 1),
                                                  station.endpoint(), setup));
        callers.add(*nodes.back());
        // Its ticket is drawn before the next door starts, so the order of waiting is known.
        EXPECT_TRUE(
            wait_until([&] { return tickets_in(lock_dir.path()) + reported() > node; }, 20s))
            << "door " << node + 1 << " never joined the queue\n"
            << nodes.back()->door->output();
    }
    const std::vector<CallerView> views = callers.views();

    for (std::size_t node = 0; node < many_doors; ++node) {
        const CallerView& view = views[node];
        const std::string who = caller_name(node) + "\n" + nodes[node]->door->output();
        if (!expect_default_report(view, who)) {
            continue;
        }
        EXPECT_NE(view.received.find(greeting(node)), std::string::npos)
            << who << ": greeted on their own line";
        EXPECT_EQ(occurrences(view.received, " Welcome, "), 1u) << who;
        if (node > 0 && views[0].finished) {
            EXPECT_TRUE(view.pages == views[0].pages) << who << "\n"
                                                      << dump(view.pages[0]) << "\n"
                                                      << dump(views[0].pages[0]);
            // Queries a second apart: 10 ms of polling cannot turn the order round.
            EXPECT_GT(*view.report_at, *views[node - 1].report_at)
                << caller_name(node) << " was served before " << caller_name(node - 1);
        }
    }
    EXPECT_EQ(station.sim.commands(), whole_queries(many_doors))
        << "whole queries, one after the other";
    EXPECT_EQ(tickets_in(lock_dir.path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Routes, SharedStation,
                         ::testing::Values(Route::ser2net, Route::tcp, Route::device), route_name);

TEST(SharedStationOnTwoMachines, OneSer2netConnectionKeepsTheirQueriesWhole) {
    if (Ser2netRun::program().empty()) {
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    }
    TempDir station_dir;
    StationSimRun sim(station_dir, {"--baud", "9600"});
    Ser2netRun server(station_dir, sim.endpoint());  // one connection at a time, its default
    TempDir first_machine;
    TempDir second_machine;
    auto on = [](const TempDir& machine) {
        return NodeSetup{
            {}, {{"BRELON_LOCK_DIR", machine.path().string()}, {"BRELON_REPLY_WAIT_MS", "250"}}};
    };
    std::vector<std::unique_ptr<BbsNode>> nodes;
    AnsweringCallers callers(60s);
    nodes.push_back(
        std::make_unique<BbsNode>(caller_name(0), 1, server.endpoint(), on(first_machine)));
    callers.add(*nodes.back());
    nodes.push_back(
        std::make_unique<BbsNode>(caller_name(1), 2, server.endpoint(), on(first_machine)));
    callers.add(*nodes.back());
    // Once a door of the first machine is at the station, mid-query, the second machine's door
    // starts: its queue is empty, so it connects at once and is turned away by the server.
    ASSERT_TRUE(wait_until([&] { return sim.commands().size() >= 2; }, 20s));
    ASSERT_LT(sim.commands().size(), 30u) << "the first query is not under way any more";
    nodes.push_back(
        std::make_unique<BbsNode>(caller_name(2), 1, server.endpoint(), on(second_machine)));
    callers.add(*nodes.back());
    const std::vector<CallerView> views = callers.views();

    for (std::size_t node = 0; node < nodes.size(); ++node) {
        const std::string who = caller_name(node) + "\n" + nodes[node]->door->output();
        if (expect_default_report(views[node], who)) {
            EXPECT_NE(views[node].received.find(greeting(node)), std::string::npos) << who;
        }
    }
    EXPECT_EQ(sim.commands(), whole_queries(3)) << "three whole queries, never mixed";
    // The second machine's door was turned away while the first query ran and connected again
    // until it had the line: it was served after the door that held it.
    if (views[0].report_at && views[2].report_at) {
        EXPECT_GT(*views[2].report_at, *views[0].report_at);
    }
}

TEST(SharedStationAndQuilmar, TheResetUtilityWaitsItsTurnBehindADoorOnATcpStation) {
    TempDir station_dir;
    // About four seconds a query: the utility starts long before the door is done.
    StationSimRun sim(station_dir, {"--listen", "0", "--baud", "2400"});
    TempDir lock_dir;
    BbsNode node(caller_name(0), 1, sim.endpoint(),
                 {{}, {{"BRELON_LOCK_DIR", lock_dir.path().string()}}});
    ASSERT_TRUE(wait_until([&] { return !sim.commands().empty(); }, 20s));

    TempDir reset_dir;
    reset_dir.write(
        "QUILMAR.CFG",
        dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "COMMAND=EC", "COMMAND=LC"}, true));
    ProgramRun reset(
        {QUILMAR_BIN,
         {},
         reset_dir.path(),
         {{"BRELON_COM2", sim.endpoint()}, {"BRELON_LOCK_DIR", lock_dir.path().string()}}});
    const CallerView view = answer_as_caller(node);
    expect_default_report(view, node.door->output());
    EXPECT_EQ(reset.wait_exit(30s), 0) << reset.output();
    EXPECT_NE(reset.output().find(" All commands have been sent, Weather Station is reset."),
              std::string::npos)
        << reset.output();

    std::vector<std::string> expected = whole_queries(1);
    expected.insert(expected.end(), {"ATEC", "ATLC"});
    EXPECT_EQ(sim.commands(), expected) << "the door's whole query, then the utility's commands";
}

TEST(SharedStationLockDirectory, AUserOutsideTheGroupIsToldAndTheStationIsNotAsked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the programs as a user outside the group";
    }
    constexpr unsigned nobody = 65534;
    TempDir station_dir;
    StationSimRun sim(station_dir, {"--listen", "0"});
    TempDir lock_dir;  // as the package makes it, root's and its group's only
    std::filesystem::permissions(lock_dir.path(), std::filesystem::perms(02770));
    TempDir node;
    std::filesystem::permissions(node.path(), std::filesystem::perms(0755));
    node.write("BRELON.CFG",
               dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true));
    node.write("QUILMAR.CFG",
               dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "COMMAND=EC"}, true));
    node.write("DOOR.SYS", local_door_sys());
    const std::string line = "Station port COM2: cannot open " + sim.endpoint() +
                             " (BRELON_COM2): lock directory " + lock_dir.path().string() +
                             ": Permission denied (the station's users must be in the group "
                             "brelon).";
    for (const char* program : {BRELON_BIN, QUILMAR_BIN}) {
        // Made for the program, which cannot create a file in the node's directory.
        const std::filesystem::path log = node.write("program.log", "");
        std::filesystem::permissions(log, std::filesystem::perms(0666));
        ProgramRun run({program,
                        {},
                        node.path(),
                        {{"BRELON_COM2", sim.endpoint()},
                         {"BRELON_LOCK_DIR", lock_dir.path().string()},
                         {"BRELON_LOG", log.string()}},
                        25,
                        80,
                        nobody});
        if (program == std::string(BRELON_BIN)) {
            ASSERT_TRUE(run.wait_for(" Station not answering")) << run.output();
            ASSERT_TRUE(run.wait_for("[ANY KEY]")) << run.output();
            run.type("q");
            EXPECT_EQ(run.wait_exit(10s), 0);
        } else {
            EXPECT_EQ(run.wait_exit(10s), 1) << run.output();
            EXPECT_NE(run.output().find(" Unable to open the weather station's port."),
                      std::string::npos)
                << run.output();
        }
        EXPECT_EQ(occurrences(node.read("program.log"), line), 1u) << program << "\n"
                                                                   << node.read("program.log");
    }
    EXPECT_EQ(sim.commands(), std::vector<std::string>{}) << "never a run without the queue";
}

}  // namespace
}  // namespace brelon::testing
