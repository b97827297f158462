// Several BBS nodes on one weather station: door sessions started at once, each with its own
// caller on its own line, take turns on the station's device; the reset utility takes its
// turn among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "support/bbs_nodes.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

TEST(ManyNodes, FourSessionsAtOnceEachGetTheWholeReportAndTheStationWholeQueries) {
    TempDir station_dir;
    // A station slow enough that the four queries are sure to meet at the device.
    StationSimRun sim(station_dir, {"--latency", "20"});
    const std::vector<std::string> names = {"ANN ARBOR", "BOB BRANDT", "CAROL CHU", "DAN DIAZ"};
    const std::vector<std::string> first_names = {"Ann", "Bob", "Carol", "Dan"};
    std::vector<std::unique_ptr<BbsNode>> nodes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        nodes.push_back(
            std::make_unique<BbsNode>(names[i], static_cast<int>(i + 1), sim.endpoint()));
    }
    const std::vector<CallerView> views = answer_as_callers(nodes);

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const CallerView& view = views[i];
        if (!expect_default_report(view, names[i] + "\n" + nodes[i]->door->output())) {
            continue;
        }
        EXPECT_NE(view.received.find(" Welcome, " + first_names[i] + ", to "), std::string::npos)
            << names[i] << ": each caller is greeted on their own line";
        if (i > 0 && views[0].finished) {
            EXPECT_TRUE(view.pages == views[0].pages)
                << names[i] << " and " << names[0] << " see the same report\n"
                << dump(view.pages[0]) << "\n"
                << dump(views[0].pages[0]);
        }
    }
    EXPECT_EQ(sim.commands(), whole_queries(nodes.size()))
        << "four whole queries, one after the other";
}

// The commands in the order the station received them, cut into the blocks given; empty when
// they are not a sequence of whole blocks.
std::vector<std::string> as_blocks(const std::vector<std::string>& received,
                                   const std::map<std::string, std::vector<std::string>>& blocks) {
    std::vector<std::string> order;
    std::size_t at = 0;
    while (at < received.size()) {
        bool matched = false;
        for (const auto& [name, commands] : blocks) {
            if (received.size() - at >= commands.size() &&
                std::equal(commands.begin(), commands.end(), received.begin() + at)) {
                order.push_back(name);
                at += commands.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            return {};
        }
    }
    return order;
}

TEST(ManyNodes, TheResetUtilityTakesItsTurnBetweenDoorSessions) {
    TempDir station_dir;
    StationSimRun sim(station_dir, {"--latency", "20"});
    const std::vector<std::string> reset_commands = {"ATEC",  "ATLC",  "ATCR",  "ATSU1", "ATSU2",
                                                     "ATSU3", "ATSU4", "ATSU5", "ATSDT", "ATSA0"};
    std::vector<std::string> reset_config = {"; station on COM2", "WXPORT=2", "WXCOM=8N1",
                                             "WXBAUD=9600"};
    for (const std::string& command : reset_commands) {
        reset_config.push_back("COMMAND=" + command.substr(2) + "  reset step");
    }
    TempDir reset_dir;
    reset_dir.write("QUILMAR.CFG", dos_text(reset_config, true));

    BbsNode first("ANN ARBOR", 1, sim.endpoint());
    BbsNode second("BOB BRANDT", 2, sim.endpoint());
    // Started once a door is at the station, so that it has to wait its turn.
    ASSERT_TRUE(first.caller.wait_for("retrieving current weather data ...", 20s));
    ProgramRun reset({QUILMAR_BIN, {}, reset_dir.path(), {{"BRELON_COM2", sim.endpoint()}}});

    CallerView first_view;
    std::thread first_caller([&] { first_view = answer_as_caller(first); });
    CallerView second_view = answer_as_caller(second);
    first_caller.join();
    EXPECT_TRUE(first_view.finished) << first.door->output();
    EXPECT_TRUE(second_view.finished) << second.door->output();
    EXPECT_EQ(reset.wait_exit(60s), 0);
    EXPECT_NE(reset.output().find(" All commands have been sent, Weather Station is reset."),
              std::string::npos)
        << reset.output();

    std::vector<std::string> order =
        as_blocks(sim.commands(), {{"door", query_commands()}, {"reset", reset_commands}});
    ASSERT_EQ(order.size(), 3u) << "each program's commands as one unbroken block:\n"
                                << dump(sim.commands());
    EXPECT_EQ(std::count(order.begin(), order.end(), "door"), 2);
    EXPECT_EQ(std::count(order.begin(), order.end(), "reset"), 1);
}

}  // namespace
}  // namespace brelon::testing
