// The real door with its caller on a telnet socket the BBS handed over: the test listens on a
// loopback port, the real telnet client on a pty of its own connects, and the door is started
// with the accepted socket as descriptor N and its port as telnet:N.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "support/remote_door.h"
#include "support/station_sim_run.h"
#include "support/telnet_call.h"

namespace brelon::testing {
namespace {

// A node's directory: DOOR.SYS for a caller on COM1, BRELON.CFG and the station on COM2.
struct TelnetNode {
    explicit TelnetNode(std::vector<std::string> sim_arguments = {},
                        const std::string& reply_wait_ms = "50") {
        dir.write("BRELON.CFG", remote_door_config());
        dir.write("DOOR.SYS", remote_door_sys());
        sim = std::make_unique<StationSimRun>(dir, std::move(sim_arguments));
        auto environment = remote_door_environment("", sim->endpoint(), reply_wait_ms);
        environment["BRELON_LOG"] = (dir.path() / "brelon.log").string();
        call = std::make_unique<TelnetCall>(dir, environment);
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

// A caller who quits telnet while the door reads a station answer that never ends (a read of
// 20 cycles of 3 s) frees the station at once: the read is abandoned, the station gets nothing
// more, and the session ends as a lost carrier.
TEST_F(TelnetCaller, QuittingDuringTheStationQueryFreesTheStationAtOnce) {
    TelnetNode node({"--trickle-ms", "100"}, "3000");
    ASSERT_TRUE(eventually([&] { return node.sim->commands().size() >= 1; }))
        << node.call->door().output();
    std::optional<int> status;
    const std::chrono::milliseconds took = node.call->hang_up_and_wait(status);
    EXPECT_EQ(status, 0) << node.call->door().output();
    EXPECT_LT(took, 10s) << "not the read's 60 s";
    std::cout << "the door gave the station up " << took.count()
              << " ms after the telnet client was killed\n";
    EXPECT_EQ(node.sim->commands().size(), 1u) << "no command after the caller left";
    const std::string log = node.dir.read("brelon.log");
    EXPECT_NE(log.find(" station carrier lost during the station query ending carrier lost "),
              std::string::npos)
        << log;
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

// A client that asks for an option again and again at a prompt and never reads the refusals:
// the door stops reading once it owes a few refusals, so the asking fills the client's own
// socket, and the door stays small; hanging up still ends it as a lost carrier.
TEST(TelnetFlood, AClientAskingWithoutReadingKeepsTheDoorSmall) {
    TempDir dir;
    dir.write("BRELON.CFG", remote_door_config());
    dir.write("DOOR.SYS", remote_door_sys());
    StationSimRun sim(dir);
    TelnetSocketCall call(dir, remote_door_environment("", sim.endpoint()));
    ASSERT_TRUE(call.read_until(paging_prompt, 30s)) << call.received();

    std::string asks;
    for (int i = 0; i < 4096; ++i) {
        asks += "\xff\xfd\x63";  // DO 99
    }
    ASSERT_EQ(::fcntl(call.client(), F_SETFL, O_NONBLOCK), 0);
    // Until the door has taken more than it may keep, or takes nothing for a while: a door
    // that is only slow makes this pass, never fail.
    const std::size_t flood_bound = 64u << 20;
    std::size_t taken = 0;
    pollfd room{call.client(), POLLOUT, 0};
    while (taken<flood_bound&& ::poll(&room, 1, 2000)> 0) {
        const ssize_t n = ::write(call.client(), asks.data(), asks.size());
        ASSERT_TRUE(n > 0 || errno == EAGAIN) << errno;
        taken += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    }
    const long peak_kib = peak_resident_kib(call.door().pid());
    std::cout << "the door took " << taken << " bytes of asking; its peak resident set " << peak_kib
              << " KiB\n";
    EXPECT_LT(taken, flood_bound);
#ifndef BRELON_SANITIZED  // the sanitizers' own memory is more than the bound
    EXPECT_LT(peak_kib, 16 * 1024);
#endif
    EXPECT_TRUE(call.door().running());

    call.hang_up();
    EXPECT_EQ(call.door().wait_exit(30s), 0);
    expect_carrier_lost_ending(call.door());
}

}  // namespace
}  // namespace brelon::testing
