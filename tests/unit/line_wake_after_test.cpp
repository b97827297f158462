// A station line asked to wake its waits only after several bytes: a pty (VMIN) and a TCP
// connection (SO_RCVLOWAT) report it readable once that many have come, or at a hang-up, and a
// read still takes whatever is there. The exchange asks for what the reply's form still needs
// and hands the line back waking at every byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/system_endpoints.h"
#include "readings/reply_forms.h"
#include "station/exchange.h"
#include "station/serial_kit.h"
#include "support/fakes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"

namespace brelon::testing {
namespace {

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

bool readable_within_generous_wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(generous_wait.count())) == 1;
}

// Bytes the kernel holds for the line's reader.
int held(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

void send(int fd, std::string_view bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string receive_now(platform::Endpoint& line) {
    char buffer[64];
    return std::string(buffer, line.receive(buffer, 0, -1));
}

// The line's waits on `line`, whose other side the test writes on `peer`.
void check_waits_for_the_bytes_asked(platform::Endpoint& line, int peer) {
    const int fd = line.receive_descriptor();
    ASSERT_TRUE(line.wake_after(5));
    send(peer, "abc");
    ASSERT_TRUE(eventually([&] { return held(fd) == 3; }));
    EXPECT_FALSE(readable_now(fd)) << "three of five bytes do not wake the wait";
    send(peer, "de");
    EXPECT_TRUE(readable_within_generous_wait(fd));
    EXPECT_EQ(receive_now(line), "abcde");

    ASSERT_TRUE(line.wake_after(4));
    send(peer, "fg");
    ASSERT_TRUE(eventually([&] { return held(fd) == 2; }));
    EXPECT_FALSE(readable_now(fd));
    EXPECT_EQ(receive_now(line), "fg") << "a read takes what came";

    ASSERT_TRUE(line.wake_after(1));
    send(peer, "h");
    EXPECT_TRUE(readable_within_generous_wait(fd)) << "every byte wakes it again";
    EXPECT_EQ(receive_now(line), "h");

    EXPECT_FALSE(line.wake_after(100000)) << "more than the line can count: every byte";
    ASSERT_TRUE(line.wake_after(6));
    send(peer, "i");
    ASSERT_TRUE(eventually([&] { return held(fd) == 1; }));
    ::close(peer);
    EXPECT_TRUE(readable_within_generous_wait(fd)) << "a hang-up wakes the wait at once";
}

TEST(LineWakeAfter, APtyWakesItsWaitOnceTheBytesAskedForHaveCome) {
    PtyPair pty;
    TempDir lock_dir;
    platform::SystemEndpointOpener opener(lock_dir.path().string());
    std::unique_ptr<platform::Endpoint> line = opener.open(pty.path, {}, nullptr);
    check_waits_for_the_bytes_asked(*line, pty.master.release());
}

TEST(LineWakeAfter, ATcpConnectionWakesItsWaitOnceTheBytesAskedForHaveCome) {
    platform::Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    TempDir lock_dir;
    platform::SystemEndpointOpener opener(lock_dir.path().string());
    std::unique_ptr<platform::Endpoint> line =
        opener.open("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)), {}, nullptr);
    const int peer = ::accept(listener.get(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    check_waits_for_the_bytes_asked(*line, peer);
}

// The exchange on a pty station line at `baud`, the station's side played by the test.
struct PtyStation {
    explicit PtyStation(int baud) {
        fake.environment.set("BRELON_COM1", pty.path);
        port.port = 1;
        port.data_bits = 8;
        port.stop_bits = 1;
        port.baud = baud;
        kit.serial_open(port, station::PortRole::station);
        kit.serial_set_carrier_watch(0);
    }
    // Whether the kit's next wait wakes at a single byte, as every wait did before the reads.
    bool wakes_at_one_byte() {
        send(pty.master.get(), "x");
        const bool woke = kit.serial_wait_data(static_cast<int>(generous_wait.count()), -1);
        while (kit.serial_data_waiting() != 0) {
            kit.serial_read_byte();
        }
        return woke;
    }
    station::ReplyOutcome read(std::string_view reply, std::string_view command) {
        send(pty.master.get(), reply);
        return exchange.read_reply(readings::reply_form(command));
    }

    PtyPair pty;
    FakePlatform fake;
    TempDir lock_dir;
    platform::SystemEndpointOpener opener{lock_dir.path().string()};
    platform::SystemClock clock;
    PipeEndRequest end_request;
    station::SerialKit kit{fake.console, fake.environment, opener, clock, end_request};
    station::PortSettings port;
    station::ExchangeState state;
    station::StationExchange exchange{station::ExchangeSetup{.line = kit,
                                                             .station_port = port,
                                                             .console = fake.console,
                                                             .keyboard = fake.keyboard,
                                                             .clock = clock,
                                                             .end_request = end_request,
                                                             .cycle_ms = 500},
                                      state};
};

TEST(LineWakeAfter, TheExchangeReadsRepliesInAndOutOfFormAndLeavesTheLineWakingAtEveryByte) {
    // At 115200 bps a wait for several bytes wakes one short of them.
    for (const int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        PtyStation station(baud);
        EXPECT_EQ(station.read("\nTH+091 07/14 13:02:45\r", "ATRTOH"),
                  station::ReplyOutcome::answered);
        EXPECT_EQ(station.state.reply_text, "TH+091 07/14 13:02:45");
        EXPECT_TRUE(station.wakes_at_one_byte()) << "after the read, as before it";
        // The LF behind that reply's CR was counted for the next; a station that leaves it out
        // costs the first wait its cycle, and its reply is still read whole.
        EXPECT_EQ(station.read("\nB2999\r", "ATRB"), station::ReplyOutcome::answered);
        EXPECT_EQ(station.read("T088\r", "ATRTO"), station::ReplyOutcome::answered);
        EXPECT_EQ(station.state.reply_text, "T088");
        // A reply shorter than any of its form's: the wait for the rest ends, and what came is the
        // reply, as it is byte by byte.
        EXPECT_EQ(station.read("\nT8\r", "ATRTO"), station::ReplyOutcome::answered);
        EXPECT_EQ(station.state.reply_text, "T8");
        EXPECT_TRUE(station.wakes_at_one_byte());
        EXPECT_EQ(station.read("\nB2999\r", "ATRB"), station::ReplyOutcome::answered);
        EXPECT_EQ(station.state.reply_text, "B2999");
        EXPECT_EQ(station.fake.console.text().find("TH+091 07/14 13:02:45"), 0u)
            << "each reply's echo on the console: " << station.fake.console.text();
    }
}

}  // namespace
}  // namespace brelon::testing
