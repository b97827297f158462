// The real door with its caller on a telnet socket the BBS handed over: the test listens on a
// loopback port, the real telnet client on a pty of its own connects, and the door is started
// with the accepted socket as descriptor N and its port as telnet:N.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "support/remote_door.h"
#include "support/station_sim_run.h"
#include "support/telnet_call.h"

namespace brelon::testing {
namespace {

// A node's directory: DOOR.SYS for a caller on COM1, BRELON.CFG and the station on COM2.
struct TelnetNode {
    explicit TelnetNode(std::vector<std::string> sim_arguments = {}) {
        dir.write("BRELON.CFG", remote_door_config());
        dir.write("DOOR.SYS", remote_door_sys());
        sim = std::make_unique<StationSimRun>(dir, std::move(sim_arguments));
        call = std::make_unique<TelnetCall>(dir, remote_door_environment("", sim->endpoint()));
    }
    TempDir dir;
    std::unique_ptr<StationSimRun> sim;
    std::unique_ptr<TelnetCall> call;
};

struct TelnetCaller : ::testing::Test {
    void SetUp() override {
        if (telnet_client().empty()) {
            GTEST_SKIP() << "no telnet client (Debian package inetutils-telnet)";
        }
    }
};

TEST_F(TelnetCaller, TheReportArrivesEnterAnswersOnePromptAndHangingUpEndsTheDoor) {
    TelnetNode node;
    ProgramRun& client = node.call->client();
    ASSERT_TRUE(client.wait_for(paging_prompt, 30s)) << client.output();
    EXPECT_NE(client.output().find("CURRENT WEATHER CONDITIONS"), std::string::npos);
    EXPECT_NE(client.output().find("07/14/95"), std::string::npos);
    // Neither the client's negotiations nor the second byte of its Enter are keys: the Enter
    // answers the first prompt, and the key after it the second.
    client.type("\r");
    ASSERT_TRUE(client.wait_for_count(paging_prompt, 2)) << client.output();
    client.type("c");
    ASSERT_TRUE(client.wait_for(report_pause_text)) << client.output();
    EXPECT_TRUE(answered_with(client.output(), 2, "C")) << client.output();
    EXPECT_EQ(client.count(paging_prompt), 2u) << "one Enter, one prompt";

    std::optional<int> status;
    const std::chrono::milliseconds took = node.call->hang_up_and_wait(status);
    EXPECT_EQ(status, 0) << node.call->door().output();
    EXPECT_LT(took, 10s);
    std::cout << "the door ended " << took.count() << " ms after the telnet client was killed\n";
    expect_carrier_lost_ending(node.call->door());
}

TEST_F(TelnetCaller, A0xFFFromTheStationReachesTheClientAsOneByte) {
    TempDir replies;
    const auto file = replies.write("replies.txt", "ATRT\t13:45\\xff02\n");
    TelnetNode node({"--replies", file.string()});
    ProgramRun& client = node.call->client();
    ASSERT_TRUE(client.wait_for(paging_prompt, 30s)) << client.output();
    const std::string time_with_0xff = std::string("13:45") + '\xff' + "02";
    EXPECT_EQ(client.count(time_with_0xff), 1u) << client.output();
}

}  // namespace
}  // namespace brelon::testing
