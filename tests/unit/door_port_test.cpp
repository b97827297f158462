// Preparing the caller's line from the environment, the drop file and the configuration, in a
// session whose kit opens fake lines.
#include "door/door_port.h"

#include <gtest/gtest.h>

#include "door/session.h"
#include "support/fakes.h"

namespace brelon::door {
namespace {

// Results are gathered here by value because the session, the kit and the fakes end with prepare.
struct Prepared {
    station::PortSettings port;
    std::string console;
    station::OpeningResult opened;
    CallerLine line;  // as the terminal was told
    int16_t carrier_watch;
    bool carrier_handler_armed;
};

// A remote caller at 19200 bps with 8 data bits, unless `change` makes them otherwise.
Prepared prepare(std::map<std::string, std::string> environment,
                 std::vector<std::string> config_lines = {"CTSCHECK=YES"},
                 void (*change)(CallerInfo&) = nullptr) {
    testing::FakePlatform fake;
    for (const auto& [name, value] : environment) {
        fake.environment.set(name, value);
    }
    // The opener knows a single line, named "caller", and BRELON_COM1 ties COM1 to it. The
    // variable is set after the case's own environment, so it holds in each case.
    testing::FakeEndpointOpener opener(fake.clock);
    opener.line("caller");
    fake.environment.set("BRELON_COM1", "caller");
    station::SerialKit kit(fake.console, fake.environment, opener, fake.clock, fake.end_request);
    Session session(fake.platform, kit);
    session.caller.data_bits = 8;
    session.caller.line_speed = 19200;
    // Runs after the defaults, so a case overrides just the caller fields it cares about.
    if (change != nullptr) {
        change(session.caller);
    }
    // Lines are applied directly, without a file or its validation, so a case need not supply the
    // station's keys.
    for (const std::string& l : config_lines) {
        config::apply_door_config_line(l, session.config);
    }
    const station::OpeningResult opened = prepare_door_port(session).result;
    return {session.door_port,   fake.console.text(),        opened, session.terminal.caller_line(),
            kit.carrier_watch(), kit.carrier_handler_armed()};
}

// The settings read port, IRQ, data bits, parity, stop bits, baud, handshake, fossil. Seven data
// bits bring parity 2 and eight bring 0. COMBASE, where set, takes the place of the port number:
// 760 instead of 2. With FOSSIL=Y the IRQ and baud are 0 although WCIRQID says 4 and the caller
// runs at 19200.
TEST(PrepareDoorPort, FromTheEnvironmentDropFileAndConfiguration) {
    Prepared p = prepare({{"WCPORTID", "1"}, {"WCIRQID", "4"}}, {"CTSCHECK=YES"},
                         [](CallerInfo& c) { c.data_bits = 7; });
    EXPECT_EQ(p.port, (station::PortSettings{1, 4, 7, 2, 0, 19200, 2, 0}));
    EXPECT_EQ(p.line, CallerLine::attached);
    EXPECT_EQ(p.carrier_watch, 2);
    EXPECT_TRUE(p.carrier_handler_armed) << "a hang-up now ends the session";

    p = prepare({{"WCPORTID", "2"}, {"WCIRQID", "3"}, {"COMBASE", "760"}});
    EXPECT_EQ(p.port.port, 760);
    EXPECT_EQ(p.port.parity, 0);

    p = prepare({{"WCPORTID", "1"}, {"WCIRQID", "4"}}, {"FOSSIL=Y"});
    EXPECT_EQ(p.port, (station::PortSettings{1, 0, 8, 0, 0, 0, 2, 1}))
        << "opened with IRQ 0 and baud 0";
    EXPECT_EQ(p.line, CallerLine::attached);

    // A port the FOSSIL driver has not: refused, no caller attached, the settings kept.
    p = prepare({{"WCPORTID", "9"}}, {"FOSSIL=Y"});
    EXPECT_EQ(p.opened, station::OpeningResult::refused);
    EXPECT_EQ(p.line, CallerLine::none);
    EXPECT_FALSE(p.carrier_handler_armed);
    EXPECT_EQ(p.port.port, 9);

    // A local session wins over the environment: the port stays 0 although WCPORTID says 3.
    p = prepare({{"WCPORTID", "3"}, {"WCIRQID", "4"}}, {"CTSCHECK=YES"},
                [](CallerInfo& c) { c.local_session = true; });
    EXPECT_EQ(p.port.port, 0);
    EXPECT_EQ(p.port.baud, 0);
    EXPECT_EQ(p.line, CallerLine::none);
    EXPECT_FALSE(p.carrier_handler_armed) << "a local session arms nothing";
}

// A missing variable does not stop the preparation; it returns with port 0 and one message for
// each absent name. With FOSSIL=Y the IRQ is not needed, so its absence must go unmentioned.
TEST(PrepareDoorPort, MissingVariablesAreReportedOnTheConsoleOnly) {
    Prepared p = prepare({});
    EXPECT_EQ(p.port.port, 0);
    EXPECT_NE(p.console.find("\nEnvironment variable WCPORTID is missing - SEE DOC\n\n"),
              std::string::npos);
    EXPECT_NE(p.console.find("\nEnvironment variable WCIRQID is missing - SEE DOC\n\n"),
              std::string::npos);
    p = prepare({{"WCPORTID", "1"}}, {"FOSSIL=Y"});
    EXPECT_EQ(p.console.find("WCIRQID"), std::string::npos);  // not read with FOSSIL
}

}  // namespace
}  // namespace brelon::door
