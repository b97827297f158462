// Remote sessions: the caller on a pty line, the station on station-sim, the local console
// rendered by libvterm. The caller hanging up at each wait, and the signals that end the door.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/remote_door.h"
#include "support/screen.h"

namespace brelon::testing {
namespace {

const std::string& prompt = paging_prompt;
const std::string& pause_text = report_pause_text;

TEST(RemoteSession, TheCallerSeesTheWholeSessionAndTheConsoleMirrorsIt) {
    RemoteDoor remote;
    ASSERT_TRUE(remote.caller.wait_for(prompt)) << remote.door->output();
    Screen console;
    console.feed(remote.door->output());
    // The pattern has to fill the whole field: "COM1 at 2400 entered at " is 24 characters and the
    // time 8, together the 32 read from column 40.
    EXPECT_TRUE(std::regex_match(console.text(24, 40, 32),
                                 std::regex("COM1 at 2400 entered at \\d\\d:\\d\\d:\\d\\d")))
        << console.dump();
    EXPECT_TRUE(std::regex_match(console.text(25, 5, 33),
                                 std::regex("JOE CALLER authorized until \\d\\d:\\d\\d")));
    // The field is compared at its full width of 14, so the two blanks before 20 and the one after
    // it count.
    EXPECT_EQ(console.text(25, 55, 14), "Security:  20 ");

    remote.door->type("x");  // a local key does not answer for the caller: the caller's does
    remote.caller.type("c");
    // Had the local x answered the first prompt, its answer would not be the C checked next, which
    // the caller typed as a small c.
    ASSERT_TRUE(remote.caller.wait_for_count(prompt, 2));
    EXPECT_TRUE(answered_with(remote.caller.received(), 1, "C")) << remote.caller.received();
    remote.caller.type("\r");
    ASSERT_TRUE(remote.caller.wait_for(pause_text));
    remote.caller.type("x");
    EXPECT_EQ(remote.door->wait_exit(10s), 0);
    const std::string& sent = remote.caller.received();
    EXPECT_TRUE(sent.starts_with("\f\x1b[1;37;40m Welcome")) << sent.substr(0, 40);
    const std::string tail = "\x1b[1;32;40m  Returning to main menu.\r\n\r\n";
    // Without this check a shorter text would make the unsigned subtraction below wrap, and substr
    // would throw instead of the test failing with a message.
    ASSERT_GT(sent.size(), tail.size());
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    EXPECT_EQ(sent.find("Carrier lost"), std::string::npos);
}

TEST(RemoteSession, HangingUpAtEachWaitEndsTheDoorPromptly) {
    struct Stage {
        const char* name;
        int prompts_answered;  // before the hang-up; 2 reaches the end-of-report pause
    };
    for (Stage stage : {Stage{"first paging prompt", 0}, Stage{"second paging prompt", 1},
                        Stage{"end-of-report pause", 2}}) {
        RemoteDoor remote;
        // Each Enter waits for its own prompt, so no key is sent ahead. With 1 answered, the loop
        // waits for one prompt and types once, and the check after it waits for a count of 2.
        for (int answered = 0; answered < stage.prompts_answered; ++answered) {
            ASSERT_TRUE(remote.caller.wait_for_count(prompt, answered + 1)) << stage.name;
            remote.caller.type("\r");
        }
        ASSERT_TRUE(stage.prompts_answered < 2
                        ? remote.caller.wait_for_count(prompt, stage.prompts_answered + 1)
                        : remote.caller.wait_for(pause_text))
            << stage.name;
        std::optional<int> status;
        EXPECT_LT(remote.hang_up_and_wait(status), 3000ms) << stage.name;
        // An empty status is not equal to 0 either, so a door that left no exit status fails here.
        EXPECT_EQ(status, 0) << stage.name;
        expect_carrier_lost_ending(*remote.door);
    }
}

TEST(RemoteSession, AHangUpDuringTheGreetingIsNoticedAtTheNextLook) {
    RemoteDoor remote;
    // This text comes before the first prompt, so the line drops while the door is not yet waiting
    // for a key.
    ASSERT_TRUE(remote.caller.wait_for("Welcome"));
    std::optional<int> status;
    EXPECT_LT(remote.hang_up_and_wait(status), 3000ms);
    EXPECT_EQ(status, 0);
    expect_carrier_lost_ending(*remote.door);
}

TEST(RemoteSession, SighupAndSigtermTakeTheCarrierLostEnding) {
    for (int signal_number : {SIGHUP, SIGTERM}) {
        RemoteDoor remote;
        ASSERT_TRUE(remote.caller.wait_for(prompt));
        auto at = std::chrono::steady_clock::now();
        remote.door->signal(signal_number);
        // The wait is longer than the limit below: a door that took 5 seconds would pass here and
        // fail only the check of the time.
        EXPECT_EQ(remote.door->wait_exit(10s), 0) << signal_number;
        EXPECT_LT(std::chrono::steady_clock::now() - at, 3000ms) << signal_number;
        expect_carrier_lost_ending(*remote.door);
        EXPECT_EQ(remote.caller.received().find("Returning"), std::string::npos)
            << "after the ending began, nothing more reached the caller";
    }
}

TEST(RemoteSession, TheTimeLimitEndsTheSessionWithTheTimeUpEnding) {
    std::string no_time = remote_door_sys("23");
    // The line ends are part of the search, so only a whole line of 60 matches, not the digits
    // inside a longer number. The 6 characters replaced are the two digits and both line ends. If
    // no such line exists, replace throws.
    no_time.replace(no_time.find("\r\n60\r\n"), 6, "\r\n0\r\n");  // line 19: no minutes left
    RemoteDoor remote(no_time);
    // No key is typed in this test, so the door has to reach its end without the caller.
    EXPECT_EQ(remote.door->wait_exit(10s), 0);
    const std::string& sent = remote.caller.received();
    EXPECT_NE(sent.find("\x1b[1;33;40m Sorry, Joe - your time has expired for this call.\r\n"),
              std::string::npos)
        << sent;
    EXPECT_EQ(sent.find("Please wait"), std::string::npos) << "it ended at the first line end";
    EXPECT_NE(sent.find("  Returning to main menu."), std::string::npos);
}

}  // namespace
}  // namespace brelon::testing
