// The door reaching its station through a real serial server: ser2net exposes station-sim's pty
// on a loopback TCP port, and the door's station endpoint is tcp:127.0.0.1:PORT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/ser2net_run.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// Each test gets its own directory holding the configuration and drop file, starts its simulator
// and server there, and points the door at the server through start_door. The fixture outlives the
// locals of a test body, so the directory is still there while the door, server and simulator shut
// down.
struct StationBehindSer2net : ::testing::Test {
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test has to check for the
        // program itself.
        if (Ser2netRun::program().empty()) {
            GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
        }
        dir.write("BRELON.CFG", dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
        dir.write("DOOR.SYS", local_door_sys());
    }
    // BRELON_COM2 takes effect because the configuration names port 2 for the station. The caller
    // owns the running door.
    std::unique_ptr<ProgramRun> start_door(const std::string& endpoint) {
        return std::make_unique<ProgramRun>(
            RunOptions{BRELON_BIN,
                       {},
                       dir.path(),
                       {{"BRELON_REPLY_WAIT_MS", "50"},
                        {"BRELON_COM2", endpoint},
                        {"BRELON_LOG", (dir.path() / "brelon.log").string()}}});
    }
    TempDir dir;
};

TEST_F(StationBehindSer2net, TheDoorQueriesItsStation) {
    StationSimRun sim(dir);
    // The server is given the simulator's endpoint, so the simulator has to be started first.
    Ser2netRun server(dir, sim.endpoint());

    auto door = start_door(server.endpoint());
    ASSERT_TRUE(finish_door_session(*door)) << door->output();
    EXPECT_EQ(door->wait_exit(10s), 0);
    EXPECT_EQ(sim.commands(), query_commands());
    std::string wire;
    // The expected bytes are each command with CR LF, such as "ATRT\r\n", and nothing between
    // them. Any byte the serial server or the door added on the way would break the equality.
    for (const std::string& command : query_commands()) {
        wire += command + "\r\n";
    }
    EXPECT_EQ(sim.wire(), wire);
    EXPECT_NE(door->output().find("07/14/95"), std::string::npos) << "the station date reached "
                                                                     "the report";
}

TEST_F(StationBehindSer2net, ABusyServerIsWaitedForAndItsTextNeverTakenAsReplies) {
    StationSimRun sim(dir);
    Ser2netRun server(dir, sim.endpoint());
    // Another machine holds the server's one connection for a while.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A finished connect() only shows that the kernel took the connection. Until the server
    // process itself holds the socket, the door could still get in first.
    ASSERT_TRUE(
        eventually([&] { return holds_loopback_socket(server.pid(), server.port(), false); }, 20s))
        << "the server took the holder's connection";

    auto door = start_door(server.endpoint());
    // The door meets the occupied server during these two seconds; closing the holder then frees
    // the one connection.
    std::this_thread::sleep_for(2s);
    ::close(holder);
    ASSERT_TRUE(finish_door_session(*door, 30s)) << door->output();
    EXPECT_EQ(door->wait_exit(10s), 0);
    EXPECT_EQ(sim.commands(), query_commands()) << "one whole query, from its first command";
    EXPECT_NE(door->output().find("07/14/95"), std::string::npos);
    EXPECT_EQ(door->output().find("Station not answering"), std::string::npos);
}

TEST_F(StationBehindSer2net, ADeadDeviceIsSaidAtOnceWithTheServersText) {
    // Nothing creates this path, so the server can listen but has no device to open.
    Ser2netRun server(dir, (dir.path() / "no-such-device").string());

    auto door = start_door(server.endpoint());
    // The 40 s limit is longer than the 30 s busy wait, so a door that wrongly waited would still
    // get here and fail on the time check below.
    ASSERT_TRUE(door->wait_for("End of report", 40s)) << door->output();
    // Not after the 30 s a busy server is waited for.
    EXPECT_LT(*door->seen_at("End of report") - door->started_at(), 15s) << door->output();
    EXPECT_NE(door->output().find("Station not answering"), std::string::npos);
    door->type("q");
    EXPECT_EQ(door->wait_exit(10s), 0);
    const std::string log = dir.read("brelon.log");
    // The log has to quote the server's own text, which shows that the door read it as a reason
    // and not as a station reply.
    EXPECT_NE(log.find(" station not answering: its serial server closed the line saying "
                       "\"Device open failure: "),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace brelon::testing
