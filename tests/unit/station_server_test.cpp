// The station server over real loopback sockets and a real pty: many connections at once, each
// answered on its own; a quiet one closed; a reader who never reads dropped while the others
// are answered; an overlong command line thrown away; the caller's descriptors and timers
// served by the same loop, which ends on request.
#include "station_protocol/station_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor.h"
#include "platform/log.h"
#include "platform/system_calls.h"

namespace brelon::station_protocol {
namespace {

// How long a test waits for what must come before it calls it missing: a bound for a loaded
// machine, never a pause.
constexpr int patience_ms = 20'000;

// Answers "=COMMAND"; BIG gets a long line, to fill a reader's buffers quickly.
class EchoAnswerer final : public Answerer {
  public:
    std::string answer(std::string_view command) override {
        return command == "BIG" ? std::string(1000, 'x') : "=" + std::string(command);
    }
};

// An end request the test makes by writing to a pipe.
class PipeEnd final : public platform::EndRequest {
  public:
    PipeEnd() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_.reset(ends[0]);
        write_.reset(ends[1]);
    }
    bool requested() override {
        pollfd p{read_.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    int descriptor() const override { return read_.get(); }
    void request() { EXPECT_EQ(::write(write_.get(), "e", 1), 1); }

  private:
    platform::Descriptor read_;
    platform::Descriptor write_;
};

platform::Descriptor connect_to(int port, int receive_buffer = 0) {
    platform::Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receive_buffer > 0) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

void send_text(int fd, std::string_view text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

// Reads `count` bytes, or what came before the line ended or patience ran out.
std::string read_bytes(int fd, std::size_t count) {
    std::string got;
    const int64_t give_up = platform::monotonic_now_ms() + patience_ms;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        const int64_t left = give_up - platform::monotonic_now_ms();
        char byte;
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || ::read(fd, &byte, 1) != 1) {
            break;
        }
        got += byte;
    }
    return got;
}

// Reads until `count` lines ended by CR LF have come, the line ends, or patience runs out.
std::string read_lines(int fd, int count) {
    std::string got;
    for (int ends = 0; ends < count;) {
        const std::string byte = read_bytes(fd, 1);
        if (byte.empty()) {
            break;
        }
        got += byte;
        ends += got.ends_with("\r\n") ? 1 : 0;
    }
    return got;
}

// True once the server has closed `fd`: its read gives the end (or a reset).
bool closed_by_server(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, patience_ms) > 0 && ::read(fd, &byte, 1) <= 0;
}

class StationServerTest : public ::testing::Test {
  protected:
    StationServerTest() { std::signal(SIGPIPE, SIG_IGN); }
    ~StationServerTest() override { stop(); }

    void start(ServerSettings settings, std::span<Watched> watched = {}) {
        settings.listen = ListenOn{};
        server_ = std::make_unique<StationServer>(settings, answerer_, log_);
        loop_ = std::thread([this, watched] { server_->serve(watched, end_); });
    }
    void stop() {
        if (loop_.joinable()) {
            end_.request();
            loop_.join();
        }
    }

    EchoAnswerer answerer_;
    platform::MemoryLog log_;
    PipeEnd end_;
    std::unique_ptr<StationServer> server_;
    std::thread loop_;
};

TEST_F(StationServerTest, SixtyFourConnectionsAndThePtyEachGetTheirOwnAnswers) {
    ServerSettings settings;
    settings.pty = true;
    start(settings);
    const std::vector<std::string> endpoints = server_->endpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0], "tcp:127.0.0.1:" + std::to_string(server_->port()));
    platform::Descriptor pty(::open(endpoints[1].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(pty.valid());

    constexpr int clients = 64;
    std::vector<platform::Descriptor> connections;
    for (int i = 0; i < clients; ++i) {
        connections.push_back(connect_to(server_->port()));
    }
    // Interleaved: every command comes in two parts, the other connections' between them.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < clients; ++i) {
            send_text(connections[i].get(), "C" + std::to_string(i) + "-");
        }
        for (int i = 0; i < clients; ++i) {
            send_text(connections[i].get(), std::to_string(round) + "\r\n");
        }
        ASSERT_EQ(::write(pty.get(), "PTY\r", 4), 4);
    }
    for (int i = 0; i < clients; ++i) {
        const std::string c = "=C" + std::to_string(i) + "-";
        EXPECT_EQ(read_lines(connections[i].get(), 3), c + "0\r\n" + c + "1\r\n" + c + "2\r\n");
    }
    EXPECT_EQ(read_lines(pty.get(), 3), "=PTY\r\n=PTY\r\n=PTY\r\n");
}

TEST_F(StationServerTest, AQuietConnectionIsClosedAndAQuietPtyForgetsWhatItBegan) {
    ServerSettings settings;
    settings.pty = true;
    settings.rules.quiet_close_ms = 300;
    start(settings);
    platform::Descriptor pty(::open(server_->endpoints()[1].c_str(), O_RDWR | O_NOCTTY));
    // One write reaches the server in one piece: once X is answered, the command begun after
    // it has been read too, and the pty falls quiet before the connections made from now on.
    const std::string pty_begun = std::string(70, 'L') + "\rX\rATR";
    ASSERT_EQ(::write(pty.get(), pty_begun.data(), pty_begun.size()),
              static_cast<ssize_t>(pty_begun.size()));
    ASSERT_EQ(read_lines(pty.get(), 1), "=X\r\n");
    const int64_t connected_ms = platform::monotonic_now_ms();
    platform::Descriptor quiet = connect_to(server_->port());
    platform::Descriptor half = connect_to(server_->port());
    send_text(half.get(), "ATR");  // a command begun is no reason to stay
    EXPECT_TRUE(closed_by_server(quiet.get()));
    EXPECT_TRUE(closed_by_server(half.get()));
    EXPECT_GE(platform::monotonic_now_ms() - connected_ms, 300);

    ASSERT_EQ(::write(pty.get(), "T\r", 2), 2);
    EXPECT_EQ(read_lines(pty.get(), 1), "=T\r\n");
    platform::Descriptor later = connect_to(server_->port());
    send_text(later.get(), "ATRT\r");
    EXPECT_EQ(read_lines(later.get(), 1), "=ATRT\r\n");
    stop();
    EXPECT_NE(log_.text().find("closed: quiet too long"), std::string::npos) << log_.text();
    EXPECT_NE(log_.text().find("the pty: 1 overlong command lines thrown away"), std::string::npos)
        << log_.text();
}

TEST_F(StationServerTest, AReaderWhoNeverReadsIsDroppedWithoutHoldingTheOthers) {
    ServerSettings settings;
    settings.rules.owed_bound = 32 * 1024;
    start(settings);
    platform::Descriptor stuffed = connect_to(server_->port(), 4096);
    platform::Descriptor other = connect_to(server_->port());
    // Each BIG is owed 1000 bytes the stuffed reader never takes; every round the other
    // connection is answered at once, until the stuffed one is cut off.
    const std::string bigs = [] {
        std::string b;
        for (int i = 0; i < 20; ++i) {
            b += "BIG\r";
        }
        return b;
    }();
    bool dropped = false;
    for (int round = 0; round < 10'000 && !dropped; ++round) {
        dropped = ::send(stuffed.get(), bigs.data(), bigs.size(), MSG_NOSIGNAL) < 0;
        const std::string command = "R" + std::to_string(round);
        send_text(other.get(), command + "\r");
        ASSERT_EQ(read_lines(other.get(), 1), "=" + command + "\r\n");
    }
    EXPECT_TRUE(dropped);
    stop();
    EXPECT_NE(log_.text().find("closed: not reading its answers"), std::string::npos)
        << log_.text();
}

TEST_F(StationServerTest, AnOverlongCommandLineIsThrownAwayToItsEnd) {
    start(ServerSettings{});
    platform::Descriptor door = connect_to(server_->port());
    const std::string longest(64, 'A');
    send_text(door.get(), longest + "\r" + std::string(65, 'B') + "ATRT\r\nATRD\r");
    EXPECT_EQ(read_lines(door.get(), 2), "=" + longest + "\r\n=ATRD\r\n");
    ::shutdown(door.get(), SHUT_WR);
    EXPECT_TRUE(closed_by_server(door.get()));
    stop();
    EXPECT_NE(log_.text().find("(1 overlong command lines thrown away)"), std::string::npos)
        << log_.text();
}

TEST_F(StationServerTest, TheCallersDescriptorsAndTimersAreServedUntilTheEndIsRequested) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    platform::Descriptor source(ends[0]);
    platform::Descriptor source_writer(ends[1]);
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::Descriptor seen(ends[0]);
    platform::Descriptor seen_writer(ends[1]);
    // What the handlers saw goes back to the test through `seen`, one byte each.
    std::vector<Watched> watched(2);
    watched[0].fd = source.get();
    watched[0].handle = [&](Watched&, short revents) {
        char byte;
        if ((revents & POLLIN) && ::read(source.get(), &byte, 1) == 1) {
            EXPECT_EQ(::write(seen_writer.get(), &byte, 1), 1);
        }
    };
    int wakes = 0;
    watched[1].wake_at_ms = platform::monotonic_now_ms() + 50;
    watched[1].handle = [&](Watched& self, short revents) {
        EXPECT_EQ(revents, 0);
        EXPECT_EQ(self.wake_at_ms, -1);
        self.wake_at_ms = ++wakes < 3 ? platform::monotonic_now_ms() + 10 : -1;
        EXPECT_EQ(::write(seen_writer.get(), "t", 1), 1);
    };
    start(ServerSettings{}, watched);
    platform::Descriptor door = connect_to(server_->port());
    ASSERT_EQ(::write(source_writer.get(), "r", 1), 1);
    std::string got = read_bytes(seen.get(), 4);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, "rttt");
    stop();
    EXPECT_TRUE(closed_by_server(door.get()));
}

// Every other wait of the loop is interrupted by a signal, as a program's waits are.
int interrupted_poll(pollfd* fds, nfds_t count, int timeout_ms) {
    static std::atomic<unsigned> calls{0};
    if (calls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return platform::real_system_calls().poll(fds, count, timeout_ms);
}

TEST_F(StationServerTest, InterruptedWaitsAreWaitedAgain) {
    platform::SystemCalls calls = platform::real_system_calls();
    calls.poll = interrupted_poll;
    platform::SystemCallsReplaced replaced(calls);
    start(ServerSettings{});
    platform::Descriptor door = connect_to(server_->port());
    for (const char* command : {"ATRT", "ATRD", "ATRB"}) {
        send_text(door.get(), std::string(command) + "\r");
        EXPECT_EQ(read_lines(door.get(), 1), "=" + std::string(command) + "\r\n");
    }
    stop();
}

}  // namespace
}  // namespace brelon::station_protocol
