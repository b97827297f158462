// The door reaching its station through a real serial server: ser2net exposes station-sim's pty
// on a loopback TCP port, and the door's station endpoint is tcp:127.0.0.1:PORT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

std::string find_ser2net() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// ser2net serving station-sim's pty on a free loopback port, its connection options as given.
struct Ser2net {
    Ser2net(const TempDir& dir, const std::string& device, const std::string& options = "")
        : port(free_port()) {
        dir.write("ser2net.yaml",
                  "%YAML 1.1\n---\nconnection: &station\n  accepter: tcp,127.0.0.1," +
                      std::to_string(port) + "\n  connector: serialdev," + device +
                      ",9600n81,local\n" + options);
        server = std::make_unique<ProgramRun>(
            RunOptions{find_ser2net(),
                       {"-n", "-u", "-c", (dir.path() / "ser2net.yaml").string(), "-P",
                        (dir.path() / "ser2net.pid").string()},
                       dir.path(),
                       {}});
        for (int tries = 0; tries < 100 && !up; ++tries) {
            up = listening(port);
            if (!up) {
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    std::string endpoint() const { return "tcp:127.0.0.1:" + std::to_string(port); }

    int port;
    std::unique_ptr<ProgramRun> server;
    bool up = false;
};

struct StationBehindSer2net : ::testing::Test {
    void SetUp() override {
        if (find_ser2net().empty()) {
            GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
        }
        dir.write("BRELON.CFG", dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
        dir.write("DOOR.SYS", local_door_sys());
    }
    std::unique_ptr<ProgramRun> start_door(const std::string& endpoint) {
        return std::make_unique<ProgramRun>(
            RunOptions{BRELON_BIN,
                       {},
                       dir.path(),
                       {{"BRELON_REPLY_WAIT_MS", "50"}, {"BRELON_COM2", endpoint}}});
    }
    TempDir dir;
};

TEST_F(StationBehindSer2net, TheDoorQueriesItsStation) {
    StationSimRun sim(dir);
    Ser2net server(dir, sim.endpoint());
    ASSERT_TRUE(server.up) << "ser2net did not listen: " << server.server->output();

    auto door = start_door(server.endpoint());
    ASSERT_TRUE(finish_door_session(*door)) << door->output();
    EXPECT_EQ(door->wait_exit(10s), 0);
    EXPECT_EQ(sim.commands(), query_commands());
    std::string wire;
    for (const std::string& command : query_commands()) {
        wire += command + "\r\n";
    }
    EXPECT_EQ(sim.wire(), wire);
    EXPECT_NE(door->output().find("07/14/95"), std::string::npos) << "the station date reached "
                                                                     "the report";
}

TEST_F(StationBehindSer2net, ABusyServerIsWaitedForAndItsTextNeverTakenAsReplies) {
    StationSimRun sim(dir);
    Ser2net server(dir, sim.endpoint());
    ASSERT_TRUE(server.up) << "ser2net did not listen: " << server.server->output();
    // Another machine holds the server's one connection for a while.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.port));
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::this_thread::sleep_for(200ms);

    auto door = start_door(server.endpoint());
    std::this_thread::sleep_for(2s);
    ::close(holder);
    ASSERT_TRUE(finish_door_session(*door, 30s)) << door->output();
    EXPECT_EQ(door->wait_exit(10s), 0);
    EXPECT_EQ(sim.commands(), query_commands()) << "one whole query, from its first command";
    EXPECT_NE(door->output().find("07/14/95"), std::string::npos);
    EXPECT_EQ(door->output().find("Station not answering"), std::string::npos);
}

}  // namespace
}  // namespace brelon::testing
