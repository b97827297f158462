// The idle timeout and the time limit at every wait for a key, on the fake clock: the whole door
// in process, a caller who stops pressing keys at a prompt or a pause.
#include <gtest/gtest.h>

#include "door/terminal.h"
#include "support/door_in_process.h"
#include "support/program_run.h"

namespace brelon::testing {
namespace {

std::size_t count_of(const std::string& in, std::string_view what) {
    return occurrences(in, what);
}

TEST(IdleTimeout, AWarningThenTheIdleEndingAtEveryPromptAndPause) {
    const std::string end_of_report = "End of report - [ANY KEY] to return to BBS";
    struct Case {
        const char* what;
        std::string page_length;  // DOOR.SYS line 21
        std::string keys;         // what the caller typed before falling idle
        std::string idle_line;    // the config line; empty: the default
        std::string shown_again;  // the prompt or pause text shown after the warning
        double seconds;           // idle time
    };
    const Case cases[] = {
        {"the report's own first pause, page length 0", "0", "", "", "[N]onstop: ", 300},
        {"a line-count pause, page length 23", "23", "", "", "[N]onstop: ", 300},
        {"the end-of-report pause", "0", "\r\r", "", end_of_report, 300},
        {"IDLETIME=60", "0", "", "IDLETIME=60", "[N]onstop: ", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoorInProcess door({{21, c.page_length}});
        std::vector<std::string> config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
        if (!c.idle_line.empty()) {
            config.push_back(c.idle_line);
        }
        door.fake.files.add("BRELON.CFG", dos_text(config));
        door.caller.incoming = c.keys;
        door.run();
        const std::string& sent = door.caller.sent;
        const std::size_t warning = sent.find(door::idle_warning_text);
        ASSERT_NE(warning, std::string::npos) << sent;
        EXPECT_EQ(count_of(sent, door::idle_warning_text), 1u) << "one warning";
        const std::size_t colour = sent.rfind('\x1b', warning);  // the colour sent before it
        EXPECT_EQ(sent.substr(colour - 2, 2), "\r\n") << "on a line of its own";
        const std::size_t again = sent.find(c.shown_again, warning);
        const std::size_t ending = sent.find(" - no key was pressed for too long.");
        EXPECT_LT(again, ending) << "the prompt or pause shown again, then the idle ending";
        EXPECT_NE(sent.find("  Returning to main menu.", ending), std::string::npos);
        EXPECT_NE(door.fake.log.text().find(" ending idle "), std::string::npos)
            << door.fake.log.text();
        // The idle time, then the common ending's 2 s pause.
        EXPECT_GE(door.fake.clock.waited(), c.seconds);
        EXPECT_LT(door.fake.clock.waited(), c.seconds + 5);
    }
}

TEST(TimeLimit, IsCheckedAtEveryWaitForAKey) {
    // Idle timeout off; two minutes left: the caller's time runs out at the first prompt,
    // whatever the page length.
    for (const char* page_length : {"0", "23"}) {
        DoorInProcess door({{19, "2"}, {21, page_length}});
        door.fake.files.add("BRELON.CFG", dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600",
                                                    "CTSCHECK=NO", "IDLETIME=0"}));
        door.run();
        const std::string& sent = door.caller.sent;
        EXPECT_NE(sent.find("[N]onstop: "), std::string::npos) << page_length;
        EXPECT_NE(sent.find("your time has expired for this call."), std::string::npos)
            << page_length;
        EXPECT_EQ(sent.find(door::idle_warning_text), std::string::npos) << page_length;
        EXPECT_LT(door.fake.clock.waited(), 2 * 60 + 5) << page_length;
    }
}

}  // namespace
}  // namespace brelon::testing
