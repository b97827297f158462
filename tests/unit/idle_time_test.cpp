// The idle timeout and the time limit at every wait for a key, on the fake clock: the whole door
// in process, a caller who stops pressing keys at a prompt or a pause.
#include <gtest/gtest.h>

#include <climits>

#include "door/endings.h"
#include "door/terminal.h"
#include "support/door_in_process.h"
#include "support/fakes.h"
#include "support/program_run.h"
#include "support/wall_clock.h"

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

// The terminal alone at a prompt nobody answers, a caller's line attached or the local keyboard:
// it sleeps straight to each deadline (the idle warning, the idle end, the time limit), a step
// of the wall clock moving the time limit's, which ends to the second.
TEST(KeyWait, SleepsFromDeadlineToDeadlineAndFollowsTheWallClock) {
    enum class Ends { idle, time_up };
    struct Case {
        const char* what;
        bool caller;
        int idle_seconds;
        int minutes_left;               // 0: no limit, unless `until` gives one
        std::string until;              // CALLINFO.BBS's date and time of day
        std::optional<double> step_to;  // the time of day set 60 s into the wait
        Ends ends;
        double waited;  // when it ends, seconds after the wait began at 12:00:00
        long waits;     // sleeps in all
    };
    const Case cases[] = {
        {"idle: the warning, then the end", true, 300, 0, "", {}, Ends::idle, 300, 2},
        {"idle at the local keyboard", false, 300, 0, "", {}, Ends::idle, 300, 2},
        {"the time limit before the idle end", true, 300, 2, "", {}, Ends::time_up, 120, 1},
        {"the time limit alone", true, 0, 10, "", {}, Ends::time_up, 600, 1},
        {"a limit thousands of years away", true, 300, INT32_MAX, "", {}, Ends::idle, 300, 2},
        {"CALLINFO.BBS's time of day", true, 0, 0, "12-22-26 12:07", {}, Ends::time_up, 420, 1},
        {"the clock set forward 5 minutes", true, 0, 10, "", 12 * 3600 + 60 + 300, Ends::time_up,
         300, 2},
        {"the clock set back 5 minutes", true, 0, 10, "", 12 * 3600 + 60 - 300, Ends::time_up, 900,
         2},
        {"set forward past the limit", false, 0, 10, "", 12 * 3600 + 3600, Ends::time_up, 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform fake;
        FakeSerialLine line;
        door::Terminal terminal(fake.platform, line);
        if (c.caller) {
            terminal.attach_caller();
        }
        door::CallerInfo caller;
        caller.minutes_left = c.minutes_left;
        caller.authorized_until_computed = c.until.empty();
        caller.authorized_until = c.until;
        if (c.minutes_left > 0 || !c.until.empty()) {
            terminal.set_time_limit(door::TimeLimit::from(caller, fake.clock.now()));
        }
        terminal.set_idle_seconds(c.idle_seconds);
        if (c.step_to) {
            fake.clock.step_time_of_day_at(60, *c.step_to);
        }
        bool idle = false;
        bool time_up = false;
        try {
            terminal.get_key(" prompt: ");
        } catch (const door::IdleTimeout&) {
            idle = true;
        } catch (const door::TimeUp&) {
            time_up = true;
        }
        EXPECT_EQ(idle, c.ends == Ends::idle);
        EXPECT_EQ(time_up, c.ends == Ends::time_up);
        EXPECT_NEAR(fake.clock.waited(), c.waited, 0.01);
        EXPECT_EQ(fake.clock.waits(), c.waits) << "no wake-up between the deadlines";
        const std::string& shown = c.caller ? line.sent() : fake.console.text();
        EXPECT_EQ(count_of(shown, door::idle_warning_text), c.ends == Ends::idle ? 1u : 0u);
    }
}

TEST(KeyWait, TheTimeLimitEndsToTheSecondAcrossADaylightSavingChange) {
    using namespace std::chrono;
    // An hour left at 01:30 CET; at 02:00 the clocks go to 03:00 CEST, so the limit (02:30 local)
    // comes with the change, half an hour on.
    struct Case {
        const char* what;
        minutes minutes_left;
        seconds real_time;  // until the time is up
    };
    const Case cases[] = {{"the limit in the skipped hour", 60min, 30min},
                          {"the limit after it", 120min, 60min}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sys_seconds start = local_moment(2026, 3, 29, 1, 30, 0, 60min);
        SetWallClock clock(start, 60min);
        clock.change_offset(local_moment(2026, 3, 29, 2, 0, 0, 60min), 120min);
        FakePlatform fake;
        platform::Platform platform{fake.console,     fake.keyboard,    clock,   fake.files,
                                    fake.environment, fake.end_request, fake.log};
        FakeSerialLine line;
        door::Terminal terminal(platform, line);
        terminal.attach_caller();
        door::CallerInfo caller;
        caller.minutes_left = static_cast<int32_t>(c.minutes_left.count());
        caller.authorized_until_computed = true;
        terminal.set_time_limit(door::TimeLimit::from(caller, clock.now()));
        EXPECT_THROW(terminal.get_key(" prompt: "), door::TimeUp);
        EXPECT_EQ(clock.wall() - start, c.real_time);
    }
}

}  // namespace
}  // namespace brelon::testing
