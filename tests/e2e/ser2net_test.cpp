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

TEST(Ser2net, TheDoorQueriesItsStationThroughASerialServer) {
    const std::string ser2net = find_ser2net();
    if (ser2net.empty()) {
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    }
    TempDir dir;
    dir.write("BRELON.CFG", dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
    dir.write("DOOR.SYS", local_door_sys());
    StationSimRun sim(dir);
    const int port = free_port();
    dir.write("ser2net.yaml", "%YAML 1.1\n---\nconnection: &station\n  accepter: tcp,127.0.0.1," +
                                  std::to_string(port) + "\n  connector: serialdev," +
                                  sim.endpoint() + ",9600n81,local\n");
    ProgramRun server({ser2net,
                       {"-n", "-u", "-c", (dir.path() / "ser2net.yaml").string(), "-P",
                        (dir.path() / "ser2net.pid").string()},
                       dir.path(),
                       {}});
    bool up = false;
    for (int tries = 0; tries < 100 && !up; ++tries) {
        up = listening(port);
        if (!up) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(up) << "ser2net did not listen: " << server.output();

    ProgramRun door({BRELON_BIN,
                     {},
                     dir.path(),
                     {{"BRELON_REPLY_WAIT_MS", "50"},
                      {"BRELON_COM2", "tcp:127.0.0.1:" + std::to_string(port)}}});
    ASSERT_TRUE(finish_door_session(door)) << door.output();
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_EQ(sim.commands(), query_commands());
    std::string wire;
    for (const std::string& command : query_commands()) {
        wire += command + "\r\n";
    }
    EXPECT_EQ(sim.wire(), wire);
    EXPECT_NE(door.output().find("07/14/95"), std::string::npos) << "the station date reached "
                                                                    "the report";
}

}  // namespace
}  // namespace brelon::testing
