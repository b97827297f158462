// Several BBS nodes on one weather station: door sessions started at once, each with its own
// caller on its own line, take turns on the station's device; the reset utility takes its
// turn among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "support/program_run.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

const std::string prompt = "[C]ontinue, [S]top, [N]onstop: ";
const std::string pause_text = "End of report - [ANY KEY] to return to BBS";

// DOOR.SYS as a BBS node writes it for a caller on its COM1.
std::string remote_door_sys(const std::string& name, int node) {
    return dos_text({"COM1:",    "19200", "8",        std::to_string(node),
                     "19200",    "Y",     "N",        "Y",
                     "Y",        name,    "Riverton", "",
                     "",         "",      "20",       "3",
                     "",         "3600",  "60",       "GR",
                     "23",       "N",     "1",        "1",
                     "12-31-99", "17",    "Z",        "0",
                     "0",        "0",     "9999"},
                    true);
}

// One node: its directory, its caller's line and the door started on it.
struct Node {
    Node(const std::string& caller_name, int number, const std::string& station) {
        dir.write("BRELON.CFG",
                  dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true));
        dir.write("DOOR.SYS", remote_door_sys(caller_name, number));
        door = std::make_unique<ProgramRun>(RunOptions{BRELON_BIN,
                                                       {},
                                                       dir.path(),
                                                       {{"WCPORTID", "1"},
                                                        {"WCIRQID", "4"},
                                                        {"BRELON_COM1", caller.device()},
                                                        {"BRELON_COM2", station}}});
    }
    TempDir dir;
    CallerLine caller;
    std::unique_ptr<ProgramRun> door;
};

// What a caller's terminal showed at each of the report's pauses.
struct CallerView {
    bool finished = false;
    std::vector<std::vector<std::string>> pages;
    std::string received;
};

std::vector<std::string> rows_of(const std::string& bytes) {
    Screen screen;
    screen.feed_cp437(bytes);
    return screen.rows();
}

// Answers the two paging prompts and the end-of-report pause from the caller's side. The
// timeout covers waiting for the other nodes' turns at the station.
CallerView answer_as_caller(Node& node) {
    CallerView view;
    for (std::size_t prompt_count = 1; prompt_count <= 2; ++prompt_count) {
        if (!node.caller.wait_for_count(prompt, prompt_count, 60s)) {
            return view;
        }
        view.pages.push_back(rows_of(node.caller.received()));
        node.caller.type("\r");
    }
    if (!node.caller.wait_for(pause_text, 60s)) {
        return view;
    }
    view.pages.push_back(rows_of(node.caller.received()));
    node.caller.type("x");
    view.finished = node.door->wait_exit(20s) == 0;
    view.received = node.caller.received();
    return view;
}

bool has_row(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows) {
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string dump(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += "|" + row + "\n";
    }
    return text;
}

TEST(ManyNodes, FourSessionsAtOnceEachGetTheWholeReportAndTheStationWholeQueries) {
    TempDir station_dir;
    // A station slow enough that the four queries are sure to meet at the device.
    StationSimRun sim(station_dir, {"--latency", "20"});
    const std::vector<std::string> names = {"ANN ARBOR", "BOB BRANDT", "CAROL CHU", "DAN DIAZ"};
    const std::vector<std::string> first_names = {"Ann", "Bob", "Carol", "Dan"};
    std::vector<std::unique_ptr<Node>> nodes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        nodes.push_back(std::make_unique<Node>(names[i], static_cast<int>(i + 1), sim.endpoint()));
    }
    // Rows of station-sim's default picture, by page (0-based).
    const std::vector<std::pair<std::size_t, std::string>> key_rows = {
        {0, "\u2502 CURRENT WEATHER CONDITIONS \u2502"},
        {0, "07/14/95"},
        {0, "13:45:02"},
        {0,
         "\u2502     Current Temperature:  88\u00b0F     \u2502"
         "      Current Temperature:  74\u00b0F     \u2502"},
        {1, "Average Wind Speed:    8 mph from 225\u00b0 SW"},
        {2,
         "\u2502     Highest Humidity:     78%      \u2502"
         "      Highest Humidity:     41%      \u2502"},
        {2, "Current Barometer:   29.99 in."},
        {2, "Rainfall  Total:  12.34 in."},
        {2, "No Warnings or Alerts Now"},
    };
    std::vector<CallerView> views(nodes.size());
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        callers.emplace_back([&, i] { views[i] = answer_as_caller(*nodes[i]); });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }

    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const CallerView& view = views[i];
        ASSERT_TRUE(view.finished) << names[i] << "\n" << nodes[i]->door->output();
        ASSERT_EQ(view.pages.size(), 3u);
        EXPECT_NE(view.received.find(" Welcome, " + first_names[i] + ", to "), std::string::npos)
            << names[i] << ": each caller is greeted on their own line";
        EXPECT_TRUE(view.received.ends_with("  Returning to main menu.\r\n\r\n")) << names[i];

        for (const auto& [page, text] : key_rows) {
            EXPECT_TRUE(has_row(view.pages[page], text))
                << names[i] << ", page " << page + 1 << ": " << text << "\n"
                << dump(view.pages[page]);
        }
        if (i > 0) {
            EXPECT_TRUE(view.pages == views[0].pages)
                << names[i] << " and " << names[0] << " see the same report\n"
                << dump(view.pages[0]) << "\n"
                << dump(views[0].pages[0]);
        }
    }

    std::vector<std::string> four_queries;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        four_queries.insert(four_queries.end(), query_commands().begin(), query_commands().end());
    }
    EXPECT_EQ(sim.commands(), four_queries) << "four whole queries, one after the other";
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

    Node first("ANN ARBOR", 1, sim.endpoint());
    Node second("BOB BRANDT", 2, sim.endpoint());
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
