// The sysop's examples run as a BBS runs them: each wrapper script in a node directory set up
// from the sample BRELON.CFG and the sample drop file, the door from this build ($BRELON), the
// station on station-sim; the sample ser2net.yaml serving the station.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/descriptor.h"
#include "support/remote_door.h"
#include "support/ser2net_run.h"

namespace brelon::testing {
namespace {

const std::filesystem::path source_dir = BRELON_SOURCE_DIR;
const std::filesystem::path examples_dir = source_dir / "share" / "examples";

std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A node's directory as the sysop sets it up from the examples: the sample BRELON.CFG (the
// station on COM2) and the sample drop file `drop_file`.
void set_up_node(const TempDir& node, const std::string& drop_file) {
    node.write("BRELON.CFG", contents_of(source_dir / "share" / "BRELON.CFG"));
    node.write(drop_file, contents_of(examples_dir / drop_file));
}

// What the BBS's environment adds for a wrapper: the door of this build, the station, a short
// silent-station wait, and the log kept out of the caller's and the sysop's view.
std::map<std::string, std::string> wrapper_environment(const std::string& station_endpoint) {
    return {{"BRELON", BRELON_BIN},
            {"BRELON_COM2", station_endpoint},
            {"BRELON_REPLY_WAIT_MS", "50"},
            {"BRELON_LOG", "none"}};
}

// The wrapper `script` started by the BBS with the node's directory as its argument, on a pty
// of its own that is the caller's terminal (stdio) or the sysop's console.
std::unique_ptr<ProgramRun> start_wrapper(const std::string& script, const TempDir& node,
                                          std::map<std::string, std::string> environment) {
    return std::make_unique<ProgramRun>(RunOptions{(examples_dir / script).string(),
                                                   {node.path().string()},
                                                   node.path(),
                                                   std::move(environment)});
}

// Answers the report's paging prompts and the end-of-report pause on the caller's side, a
// ProgramRun (stdio) or a CallerLine; false when one of them did not come.
template <typename CallerSide>
bool answer_the_report(CallerSide& caller) {
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        if (!caller.wait_for_count(paging_prompt, prompt, 20s)) {
            return false;
        }
        caller.type("c");
    }
    if (!caller.wait_for(report_pause_text, 20s)) {
        return false;
    }
    caller.type("x");
    return true;
}

// The checks every wrapper's session passes: the caller saw the report to its end, the door
// ended with status 0, the station was asked the whole query once.
template <typename CallerSide>
void expect_whole_session(CallerSide& caller, ProgramRun& wrapper, const StationSimRun& sim,
                          const std::string& greeting) {
    ASSERT_TRUE(caller.wait_for(greeting, 20s)) << wrapper.output();
    ASSERT_TRUE(answer_the_report(caller)) << wrapper.output();
    EXPECT_EQ(wrapper.wait_exit(20s), 0) << wrapper.output();
    EXPECT_TRUE(caller.wait_for(returning_text, 1s));
    EXPECT_EQ(sim.commands(), query_commands());
}

TEST(ExampleWrappers, StdioHandsTheDoorTheCallerOnItsTerminal) {
    TempDir node;
    set_up_node(node, "DOOR.SYS");
    StationSimRun sim(node);
    auto wrapper = start_wrapper("stdio-door.sh", node, wrapper_environment(sim.endpoint()));
    expect_whole_session(*wrapper, *wrapper, sim, "Welcome, Joe");
    EXPECT_EQ(wrapper->output().find("Returning to main menu"),
              wrapper->output().rfind("Returning to main menu"))
        << "the local console is off: the closing line reaches the caller only";
    EXPECT_EQ(wrapper->modes().c_lflag, wrapper->modes_before().c_lflag);
}

TEST(ExampleWrappers, DoorSysOnASerialLine) {
    TempDir node;
    set_up_node(node, "DOOR.SYS");
    StationSimRun sim(node);
    CallerLine caller;
    auto environment = wrapper_environment(sim.endpoint());
    environment["BRELON_COM1"] = caller.device();
    auto wrapper = start_wrapper("door-sys-serial.sh", node, environment);
    expect_whole_session(caller, *wrapper, sim, "Welcome, Joe");
    EXPECT_NE(wrapper->output().find("JOE CALLER"), std::string::npos)
        << "the console's status area names the caller: " << wrapper->output();
}

TEST(ExampleWrappers, CallinfoBbsOnASerialLineWithTheStationOnTheNetwork) {
    TempDir node;
    set_up_node(node, "CALLINFO.BBS");
    StationSimRun sim(node, {"--listen", "0"});
    CallerLine caller;
    auto environment = wrapper_environment(sim.endpoint());
    environment["BRELON_COM1"] = caller.device();
    auto wrapper = start_wrapper("callinfo-serial.sh", node, environment);
    expect_whole_session(caller, *wrapper, sim, "Welcome, Joe");
    EXPECT_NE(wrapper->output().find("JOE CALLER"), std::string::npos) << wrapper->output();
}

// A loopback listener the test accepts the door's connection on, as a BBS holds its caller's.
struct CallerSocket {
    CallerSocket() : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~CallerSocket() {
        reader.reset();
        for (int fd : {connection, listener}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Waits up to 20 s for the door's side, a process in the session `bbs` leads, to connect;
    // another program given this port by chance is turned away.
    bool accept_caller(pid_t bbs) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (connection < 0 && std::chrono::steady_clock::now() < until) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 100) != 1) {
                continue;
            }
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int accepted =
                ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            const std::vector<pid_t> processes = processes_in_session(bbs);
            if (accepted >= 0 && std::any_of(processes.begin(), processes.end(), [&](pid_t pid) {
                    return holds_loopback_socket(pid, ntohs(peer.sin_port), false);
                })) {
                connection = accepted;
            } else if (accepted >= 0) {
                ::close(accepted);
            }
        }
        if (connection >= 0) {
            reader = std::make_unique<BackgroundReader>(connection);
        }
        return connection >= 0;
    }
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout) {
        return wait_for_count(text, 1, timeout);
    }
    bool wait_for_count(std::string_view text, std::size_t count,
                        std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (reader->count(text) < count) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    void type(std::string_view keys) { platform::write_fully(connection, keys, -1); }

    int listener;
    int connection = -1;
    int port = 0;
    std::unique_ptr<BackgroundReader> reader;
};

TEST(ExampleWrappers, Door32SysHandsTheDoorTheCallersSocket) {
    TempDir node;
    set_up_node(node, "DOOR32.SYS");
    std::istringstream drop_file(contents_of(examples_dir / "DOOR32.SYS"));
    std::string comm_type;
    std::string handle;
    std::getline(drop_file, comm_type);
    std::getline(drop_file, handle);
    ASSERT_EQ(comm_type, "2\r") << "the sample is a telnet caller";
    handle.pop_back();
    StationSimRun sim(node);
    CallerSocket caller;
    ASSERT_NE(caller.port, 0);
    // The BBS's side: the caller's socket open on the descriptor the drop file names.
    auto wrapper = std::make_unique<ProgramRun>(
        RunOptions{"/bin/bash",
                   {"-c", "exec " + handle + "<>/dev/tcp/127.0.0.1/$0 && exec \"$1\" \"$2\"",
                    std::to_string(caller.port), (examples_dir / "door32-socket.sh").string(),
                    (node.path() / "DOOR32.SYS").string()},
                   node.path(),
                   wrapper_environment(sim.endpoint())});
    ASSERT_TRUE(caller.accept_caller(wrapper->pid()));
    expect_whole_session(caller, *wrapper, sim, "Welcome, Joe");
}

// `text` with its one occurrence of `from` replaced; empty when `from` is not in it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

TEST(ExampleSer2net, TheSampleServesTheStationToTheDoor) {
    const std::string ser2net = Ser2netRun::program();
    if (ser2net.empty()) {
        GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    }
    TempDir node;
    set_up_node(node, "DOOR.SYS");
    StationSimRun sim(node);
    // The sample as it stands, on a free loopback port and station-sim's pty; another program
    // may take the port before the server binds it: then another.
    int port = 0;
    std::unique_ptr<ProgramRun> server;
    for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
        const int free = free_port();
        std::string config =
            replaced(contents_of(examples_dir / "ser2net.yaml"), "accepter: tcp,3333",
                     "accepter: tcp,127.0.0.1," + std::to_string(free));
        config = replaced(config, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0",
                          sim.endpoint());
        ASSERT_FALSE(config.empty()) << "the sample's accepter or device changed: update this test";
        node.write("ser2net.yaml", config);
        server = std::make_unique<ProgramRun>(
            RunOptions{ser2net,
                       {"-n", "-u", "-c", (node.path() / "ser2net.yaml").string(), "-P",
                        (node.path() / "ser2net.pid").string()},
                       node.path(),
                       {}});
        if (eventually([&] { return holds_loopback_socket(server->pid(), free, true); }, 5s)) {
            port = free;
        }
    }
    ASSERT_NE(port, 0) << "ser2net took no connection: " << server->output();

    auto wrapper = start_wrapper("stdio-door.sh", node,
                                 wrapper_environment("tcp:127.0.0.1:" + std::to_string(port)));
    expect_whole_session(*wrapper, *wrapper, sim, "Welcome, Joe");
}

}  // namespace
}  // namespace brelon::testing
