// The door's session in process: the UNITS= setting as the caller and the operator see it.
#include "door/session.h"

#include <gtest/gtest.h>

#include "support/door_in_process.h"
#include "support/program_run.h"

namespace brelon::testing {
namespace {

const std::string told =
    " in BRELON.CFG is neither us nor metric: the readings are shown in "
    "the station's units.";

TEST(Session, ShowsTheChosenUnitsAndTellsTheOperatorOfAValueItDoesNotKnow) {
    struct Case {
        std::string units_line;
        std::string current_temperature;  // as the caller receives it, code page 437
        std::string operator_line;        // empty: none
    };
    const std::string deg = "\xF8";  // the degree sign in code page 437
    const Case cases[] = {
        {"UNITS=metric", " 31" + deg + "C", ""},
        {"UNITS=Us", " 88" + deg + "F", ""},
        // Control bytes from the file reach neither screen.
        {"UNITS=kelvin\x1b[2J", " 88" + deg + "F", " UNITS=kelvin?[2J" + told},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units_line);
        DoorInProcess door;
        door.fake.files.add("BRELON.CFG", dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600",
                                                    "CTSCHECK=NO", c.units_line}));
        door.station.answers.emplace([](const std::string& command) {
            return (command == "ATRTO" ? std::string("T088") : reply_without_readings(command)) +
                   "\r\n";
        });
        door.caller.incoming = "\r\rx";
        door.run();
        EXPECT_NE(door.caller.sent.find(c.current_temperature), std::string::npos)
            << door.caller.sent;
        const std::string& console = door.fake.console.text();
        const std::string& log = door.fake.log.text();
        if (c.operator_line.empty()) {
            EXPECT_EQ(console.find(told), std::string::npos) << console;
            EXPECT_EQ(log.find(told), std::string::npos) << log;
        } else {
            EXPECT_NE(console.find(c.operator_line + "\n"), std::string::npos) << console;
            EXPECT_NE(log.find(c.operator_line.substr(1)), std::string::npos) << log;
        }
        EXPECT_NE(log.find(" ending normal "), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace brelon::testing
