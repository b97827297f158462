// The station session in process: the caller's line set aside, open, while the station's is,
// and a session cut short (a failure, a signal, the caller leaving, a refused port) leaving
// neither line to the other.
#include "door/station_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/failures.h"
#include "station/query.h"
#include "support/door_in_process.h"
#include "support/program_run.h"

namespace brelon::testing {
namespace {

const std::string please_wait = "retrieving current weather data ...";
const std::string green = "\x1b[1;32;40m";

// What the caller received after the "Please wait" line.
std::string after_please_wait(const FakeLine& caller) {
    const std::size_t at = caller.sent.find(please_wait);
    return at == std::string::npos ? "<no please wait>"
                                   : caller.sent.substr(at + please_wait.size());
}

TEST(StationSession, TheCallersLineStaysOpenButUnusedWhileTheStationIsQueried) {
    DoorInProcess door;
    std::string caller_sent_at_first_command;
    door.station.answers.emplace([&](const std::string& command) {
        if (caller_sent_at_first_command.empty()) {
            caller_sent_at_first_command = door.caller.sent;
        }
        return "=" + command + "\r\n";
    });
    door.caller.incoming = "\r\rx";
    door.run();
    const std::vector<std::string> opened = {"caller", "station"};
    EXPECT_EQ(door.opener.opened_names(), opened) << "the caller's line is opened once";
    EXPECT_FALSE(door.opener.openings()[0].exclusive);
    EXPECT_TRUE(door.opener.openings()[1].exclusive) << "the station is locked while open";
    EXPECT_EQ(door.station.answers->commands().size(), 44u);
    EXPECT_EQ(door.station.sent, command_stream(door.station.answers->commands()));
    EXPECT_TRUE(caller_sent_at_first_command.ends_with(please_wait));
    EXPECT_TRUE(after_please_wait(door.caller).starts_with("\f")) << "the report follows";
    EXPECT_FALSE(door.kit.port_open());
}

TEST(StationSession, AStoreThatCannotBeUsedIsToldUnderThePleaseWaitText) {
    DoorInProcess door;
    door.fake.files.add("BRELON.CFG", dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600",
                                                "CTSCHECK=NO", "READINGS=mqtts://host/topic"}));
    door.caller.incoming = "\r\rx";
    door.run();
    const std::string& console = door.fake.console.text();
    const std::size_t wait_at = console.find(please_wait);
    const std::size_t told_at = console.find(" Readings store mqtts://host/topic (READINGS=)");
    ASSERT_NE(told_at, std::string::npos) << console;
    EXPECT_LT(wait_at, told_at) << console;
    EXPECT_EQ(door.station.answers->commands().size(), 44u) << "the session goes on";
}

TEST(StationSession, CutShortItGivesTheStationNothingButItsCommands) {
    struct Case {
        const char* what;
        std::function<void(DoorInProcess&)> cut;  // at the tenth command
        std::vector<std::string> config;
        std::string console;
        std::string caller_after;  // what the caller gets after the "Please wait" line
        std::vector<std::string> opened;
        std::size_t commands;  // the station received the first ones of the query, no more
        double pause_seconds;  // what the endings wait in all
        std::string station_logged = {};  // the session line's station part
    };
    const std::vector<std::string> station_config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600",
                                                     "CTSCHECK=NO"};
    const Case cases[] = {
        // The caller's line is opened again for the ending: the caller hears it, as a sysop
        // would expect, and the station's line is no longer held.
        {"a run-time failure",
         [](DoorInProcess&) { platform::raise_failure(platform::failure::device_io_error, "x"); },
         station_config,
         "Error type: 57  has occurred.\n",
         "\r\n" + green + "  Returning to main menu.\r\n\r\n",
         {"caller", "station"},
         10,
         5},
        {"a signal to end",
         [](DoorInProcess& door) { door.fake.end_request.request(); },
         station_config,
         "\n Carrier lost ... returning to main menu.\n",
         "",
         {"caller", "station"},
         10,
         0},
        // The station is given up at once and neither line is written to again.
        {"the caller hanging up",
         [](DoorInProcess& door) { door.caller.carrier = false; },
         station_config,
         "\n Carrier lost ... returning to main menu.\n",
         "",
         {"caller", "station"},
         10,
         0,
         " station carrier lost during the station query ending carrier lost "},
        {"a refused FOSSIL station port",
         nullptr,
         {"WXPORT=2", "WXCOM=8N1", "WXBAUD=57600", "WXFOSSIL=Y", "CTSCHECK=NO"},
         "\n Unable to initialize WEATHER FOSSIL port.\n",
         "",
         {"caller"},
         0,
         2},
    };
    for (const Case& c : cases) {
        DoorInProcess door;
        door.fake.files.add("BRELON.CFG", dos_text(c.config));
        door.station.answers.emplace([&](const std::string& command) {
            if (door.station.answers->commands().size() == 10) {
                c.cut(door);
            }
            return "=" + command + "\r\n";
        });
        door.run();
        const std::string& console = door.fake.console.text();
        EXPECT_NE(console.find(c.console), std::string::npos) << c.what << "\n" << console;
        std::vector<std::string> query;
        for (std::size_t n = 0; n < c.commands; ++n) {
            query.emplace_back(station::query_steps[n].command);
        }
        EXPECT_EQ(door.station.sent, command_stream(query)) << c.what;
        EXPECT_EQ(after_please_wait(door.caller), c.caller_after) << c.what;
        EXPECT_EQ(door.opener.opened_names(), c.opened) << c.what;
        EXPECT_FALSE(door.kit.port_open()) << c.what;
        EXPECT_FALSE(door.kit.caller_aside()) << c.what;
        EXPECT_NE(door.fake.log.text().find(c.station_logged), std::string::npos)
            << c.what << "\n"
            << door.fake.log.text();
        // The caller is there in every case, the line set aside or open again: the common
        // ending pauses 2 s, after the error ending's 3 s; a signal cuts the pause short.
        EXPECT_GE(door.fake.clock.waited(), c.pause_seconds - 0.5) << c.what;
        EXPECT_LT(door.fake.clock.waited(), c.pause_seconds + 1) << c.what;
    }
}

// A station behind a serial server that closes every connection at once: the server's line
// says whether to wait (busy with another connection) or to give up now (it cannot reach the
// device), and the log carries what it said, made safe. A line that is not a network
// connection has no server to speak.
TEST(StationSession, ASerialServerClosingAtOnceIsWaitedForOnlyWhenBusy) {
    struct Case {
        const char* what;
        std::string server_says;
        std::string station_logged;  // the session line's station part
        bool waited_for;             // connected again until the bound
        std::string told = {};       // the operator's line on the console
        bool networked = true;       // false: the station's own line, no server on it
    };
    const Case cases[] = {
        {"a device it cannot open", "Device open failure: Value or file not found\r\n",
         " station not answering: its serial server closed the line saying \"Device open "
         "failure: Value or file not found\" ending ",
         false,
         " Station port COM2: its serial server closed the line saying \"Device open failure: "
         "Value or file not found\": the device behind it is not answering.\n"},
        {"another connection holding it", "Port already in use\r\n",
         " station not answering: the wait for it ran out: another machine held its serial "
         "server ending ",
         true, " Station port COM2: another machine held its serial server for 30 seconds.\n"},
        {"a cut connection", "",
         " station not answering: its line closed and could not be made again ending ", true},
        {"text a log must not take as it is", "\r\n\x1b[2J\x9b" + std::string(200, 'x'),
         " station not answering: its serial server closed the line saying \"?[2J?" +
             std::string(station::server_text_bound - 5, 'x') + "...\" ending ",
         false},
        // A pty or device that vanishes after one reply has no server: its reply is no word.
        {"a station's own line gone after its first reply",
         "13:45:02\r\n",
         " station not answering: its line closed and could not be made again ending ",
         true,
         {},
         false},
    };
    for (const Case& c : cases) {
        DoorInProcess door;
        door.station.server_closes_saying = c.server_says;
        door.station.networked = c.networked;
        door.caller.incoming = "\r\rx";
        door.run();
        const std::size_t station_openings = door.opener.openings().size() - 1;
        const std::string& log = door.fake.log.text();
        EXPECT_NE(log.find(c.station_logged), std::string::npos) << c.what << "\n" << log;
        if (c.waited_for) {
            EXPECT_GT(station_openings, 30u) << c.what;
            EXPECT_GE(door.fake.clock.waited(), 30) << c.what;
        } else {
            EXPECT_EQ(station_openings, 1u) << c.what << ": said at once";
            EXPECT_LT(door.fake.clock.waited(), 5) << c.what;
        }
        EXPECT_NE(door.fake.console.text().find(c.told), std::string::npos)
            << c.what << "\n"
            << door.fake.console.text();
        EXPECT_NE(door.fake.console.text().find("Station not answering"), std::string::npos)
            << c.what << "\n"
            << door.fake.console.text();
    }
}

// The session line gives the stored readings' age when the caller was shown them, however
// long the caller then sits at the end of the report (here until the idle bound ends it).
TEST(StationSession, StoredReadingsAreLoggedAsOldAsWhenTheyWereShown) {
    struct Case {
        const char* what;
        double later_seconds;  // the second door starts this long after the first asked
        bool station_answers;  // when not, the last good readings are shown
        std::string station_logged;
    };
    const Case cases[] = {
        {"fresh readings another node kept", 20, true,
         " station stored readings 20 s old ending idle "},
        {"the last good ones for a dead station", 500, false,
         " station not answering: its serial server closed the line saying \"Device open "
         "failure\", shown stored readings 500 s old ending idle "},
    };
    for (const Case& c : cases) {
        TempDir store_dir;
        const std::vector<std::string> config = {
            "WXPORT=2",
            "WXCOM=8N1",
            "WXBAUD=9600",
            "CTSCHECK=NO",
            "READINGS=" + (store_dir.path() / "readings.json").string(),
            "READINGSAGE=60"};
        DoorInProcess first;
        first.fake.files.add("BRELON.CFG", dos_text(config));
        first.caller.incoming = "\r\rx";
        first.run();
        ASSERT_TRUE(std::filesystem::exists(store_dir.path() / "readings.json")) << c.what;

        DoorInProcess second;
        second.fake.files.add("BRELON.CFG", dos_text(config));
        second.fake.clock.advance(c.later_seconds);
        if (!c.station_answers) {
            second.station.server_closes_saying = "Device open failure\r\n";
        }
        second.caller.incoming = "\r\r";
        second.run();
        const std::string& log = second.fake.log.text();
        EXPECT_NE(log.find(c.station_logged), std::string::npos) << c.what << "\n" << log;
    }
}

}  // namespace
}  // namespace brelon::testing
