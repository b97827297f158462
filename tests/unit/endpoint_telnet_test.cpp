// Descriptors the BBS hands over, "fd:N" and "telnet:N", opened by the real opener over socket
// pairs whose other end the test plays byte for byte: what passes, what the telnet protocol
// takes out and puts in, carrier loss, and that the BBS's descriptor is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/descriptor.h"
#include "platform/system_endpoints.h"
#include "platform/environment.h"

namespace brelon::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::Descriptor;
using platform::Endpoint;
using platform::EndpointUnavailable;
using platform::LineSettings;
using platform::SystemEndpointOpener;

const std::string offers = "\xff\xfb\x01\xff\xfb\x03";  // IAC WILL ECHO, IAC WILL SGA

// A connected pair: the door's end as the BBS would hand it over (closed on exec not set), the
// caller's end played by the test.
struct Line {
    explicit Line(int domain = AF_UNIX) {
        if (domain == AF_UNIX) {
            int fds[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            door.reset(fds[0]);
            peer.reset(fds[1]);
            return;
        }
        Descriptor listener(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(::bind(listener.get(), any, sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 1), 0);
        EXPECT_EQ(::getsockname(listener.get(), any, &length), 0);
        peer.reset(::socket(AF_INET, SOCK_STREAM, 0));
        EXPECT_EQ(::connect(peer.get(), any, sizeof address), 0);
        door.reset(::accept(listener.get(), nullptr, nullptr));
    }
    std::string name(std::string_view prefix) const {
        return std::string(prefix) + std::to_string(door.get());
    }
    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What reached the caller's end until nothing more came for `quiet`.
    std::string read(std::chrono::milliseconds quiet = 100ms) const {
        std::string got;
        pollfd p{peer.get(), POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
            char buffer[65536];
            const ssize_t n = ::read(peer.get(), buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    Descriptor door;
    Descriptor peer;
};

std::unique_ptr<Endpoint> open(SystemEndpointOpener& opener, const std::string& name) {
    return opener.open(name, LineSettings{}, nullptr);
}

// What the endpoint gives until `count` bytes came or two seconds passed.
std::string receive(Endpoint& endpoint, std::size_t count) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        char buffer[4096];
        const std::size_t n = endpoint.receive(buffer, 20000, -1);
        got.append(buffer, n);
    }
    return got;
}

bool readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) > 0;
}

// ---- Both kinds ----

struct Kind {
    const char* prefix;
    int status_flags;  // the shared description's, as the BBS set them
};

class HandedOver : public ::testing::TestWithParam<Kind> {};

TEST_P(HandedOver, BytesPassAndTheDescriptorIsLeftAsTheBbsHadIt) {
    Line line;
    const int flags = ::fcntl(line.door.get(), F_GETFL) | GetParam().status_flags;
    ASSERT_EQ(::fcntl(line.door.get(), F_SETFL, flags), 0);
    SystemEndpointOpener opener;
    {
        auto endpoint = open(opener, line.name(GetParam().prefix));
        const bool telnet = std::string_view(GetParam().prefix) == platform::telnet_prefix;
        EXPECT_EQ(line.read(), telnet ? offers : "");
        EXPECT_EQ(endpoint->send("to the caller", 1000, true, -1), 13u);
        EXPECT_EQ(line.read(), "to the caller");
        line.write("keys");
        EXPECT_EQ(receive(*endpoint, 4), "keys");
        EXPECT_TRUE(endpoint->carrier());
        EXPECT_EQ(endpoint->receive_descriptor(), line.door.get());
        EXPECT_EQ(::fcntl(line.door.get(), F_GETFL), flags);
    }
    EXPECT_EQ(::fcntl(line.door.get(), F_GETFL), flags) << "O_NONBLOCK is shared with the BBS";
    ASSERT_GE(::fcntl(line.door.get(), F_GETFD), 0) << "the BBS's descriptor stays open";
    ASSERT_EQ(::write(line.door.get(), "!", 1), 1);
    EXPECT_EQ(line.read(), "!");
}

TEST_P(HandedOver, ThePeerClosingOrResettingIsCarrierLoss) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        Line line(AF_INET);
        ASSERT_EQ(::fcntl(line.door.get(), F_SETFL,
                          ::fcntl(line.door.get(), F_GETFL) | GetParam().status_flags),
                  0);
        SystemEndpointOpener opener;
        auto endpoint = open(opener, line.name(GetParam().prefix));
        if (reset) {
            const linger abort{1, 0};
            ::setsockopt(line.peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        line.peer.reset();
        char buffer[64];
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!endpoint->peer_gone() && std::chrono::steady_clock::now() < until) {
            EXPECT_EQ(endpoint->receive(buffer, 20000, -1), 0u);
        }
        EXPECT_FALSE(endpoint->carrier());
        EXPECT_TRUE(endpoint->peer_gone());
        EXPECT_EQ(endpoint->send("lost", 1000, true, -1), 4u) << "a gone line takes everything";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandedOver,
                         ::testing::Values(Kind{"fd:", 0}, Kind{"fd:", O_NONBLOCK},
                                           Kind{"telnet:", 0}, Kind{"telnet:", O_NONBLOCK}),
                         [](const auto& info) {
                             return std::string(info.param.prefix[0] == 'f' ? "Fd" : "Telnet") +
                                    (info.param.status_flags != 0 ? "NonBlocking" : "Blocking");
                         });

TEST(HandedOverNames, OnlyADescriptorNumberOfAnOpenHandedOverDescriptorOpens) {
    Line line;
    Descriptor own(::fcntl(line.door.get(), F_DUPFD_CLOEXEC, 3));
    Descriptor closed(::dup(line.door.get()));
    const std::string closed_number = std::to_string(closed.get());
    closed.reset();
    const struct {
        std::string name;
        std::string why;
    } cases[] = {
        {"fd:", "not a descriptor number"},
        {"fd:x", "not a descriptor number"},
        {"fd:-1", "not a descriptor number"},
        {"fd:+3", "not a descriptor number"},
        {"fd: 3", "not a descriptor number"},
        {"fd:3 ", "not a descriptor number"},
        {"fd:3:4", "not a descriptor number"},
        {"telnet:2147483648", "not a descriptor number"},
        {"fd:" + closed_number, "descriptor " + closed_number + " is not open"},
        {"telnet:" + closed_number, "descriptor " + closed_number + " is not open"},
        {"fd:2147483647", "descriptor 2147483647 is not open"},
        {"telnet:" + std::to_string(own.get()),
         "descriptor " + std::to_string(own.get()) + " was not handed to the program"},
    };
    SystemEndpointOpener opener;
    for (const auto& c : cases) {
        try {
            open(opener, c.name);
            ADD_FAILURE() << c.name << " opened";
        } catch (const EndpointUnavailable& failure) {
            EXPECT_EQ(failure.what(), c.why) << c.name;
            EXPECT_FALSE(failure.busy());
        }
    }
    if (::fcntl(STDIN_FILENO, F_GETFD) >= 0) {
        EXPECT_NO_THROW(open(opener, "fd:0")) << "standard input, when the sysop means it";
    }
}

TEST(HandedOverNames, DescriptorsZeroToTwoAreStandardStreams) {
    const struct {
        const char* endpoint;
        bool standard;
    } cases[] = {{"stdio", true},        {"fd:0", true},        {"telnet:1", true},
                 {"fd:2", true},         {"fd:3", false},       {"telnet:x", false},
                 {"tcp:host:23", false}, {"/dev/ttyS0", false}, {"fd:01x", false}};
    for (const auto& c : cases) {
        platform::MapEnvironment environment;
        environment.set("BRELON_COM3", c.endpoint);
        EXPECT_EQ(platform::stdio_serves_a_port(environment), c.standard) << c.endpoint;
    }
}

// ---- Telnet ----

struct TelnetLine : ::testing::Test {
    void SetUp() override {
        endpoint = open(opener, line.name(platform::telnet_prefix));
        ASSERT_EQ(line.read(), offers);
    }
    Line line;
    SystemEndpointOpener opener;
    std::unique_ptr<Endpoint> endpoint;
};

TEST_F(TelnetLine, NegotiationsAndCommandsAreAnsweredAndNeverBecomeKeys) {
    line.write(
        "\xff\xfd\x01"                           // DO ECHO: our offer taken
        "\xff\xfd\x03"                           // DO SGA
        "\xff\xfb\x18"                           // WILL TERMINAL-TYPE
        "\xff\xfb\x1f"                           // WILL NAWS
        "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s  // SB NAWS 80 x 24 SE
        "x"
        "\xff\xfd\x00\xff\xfb\x00"  // DO BINARY, WILL BINARY
        "\xff\xfd\x06"              // DO TIMING-MARK
        "\xff\xf1\xff\xf6"          // NOP, ARE-YOU-THERE
        "y");
    EXPECT_EQ(receive(*endpoint, 2), "xy");
    EXPECT_EQ(line.read(),
              "\xff\xfe\x18"     // DONT TERMINAL-TYPE
              "\xff\xfe\x1f"     // DONT NAWS
              "\xff\xfb\x00"     // WILL BINARY
              "\xff\xfd\x00"     // DO BINARY
              "\xff\xfc\x06"s);  // WONT TIMING-MARK
}

TEST_F(TelnetLine, EnterIsOneCarriageReturnAndADoubled0xFFIsOneByte) {
    const struct {
        std::vector<std::string> reads;  // each written and received before the next
        std::string keys;
    } cases[] = {
        {{"a\r", "\0b\r\nc"s}, "a\rb\rc"},
        {{"a\r\0b\r\nc"s}, "a\rb\rc"},
        {{"\r\r\n", "\n"}, "\r\r\n"},
        {{"\xff\xff"}, "\xff"},
        {{"x\xff",
          "\xff"
          "y"},
         "x\xffy"},
        {{"\r", "\xff\xf1", "\0"s}, "\r"},  // NOP between CR and NUL
    };
    for (const auto& c : cases) {
        std::string got;
        for (const std::string& bytes : c.reads) {
            line.write(bytes);
            char buffer[64];
            got.append(buffer, endpoint->receive(buffer, 1000000, -1));
        }
        EXPECT_EQ(got, c.keys) << ::testing::PrintToString(c.reads);
    }
}

TEST_F(TelnetLine, A0xFFSentReachesTheCallerDoubled) {
    EXPECT_EQ(endpoint->send("a\xff"
                             "b\xff",
                             1000, true, -1),
              4u);
    EXPECT_EQ(line.read(),
              "a\xff\xff"
              "b\xff\xff");
}

TEST_F(TelnetLine, AReadOfOnlyProtocolGivesNothingAndTheNextWaitBlocks) {
    line.write("\xff\xf1\xff\xfb\x18");  // NOP, WILL TERMINAL-TYPE
    ASSERT_TRUE(readable(endpoint->receive_descriptor(), 1000));
    char buffer[64];
    EXPECT_EQ(endpoint->receive(buffer, 0, -1), 0u);
    EXPECT_FALSE(readable(endpoint->receive_descriptor(), 100)) << "the wait would spin";
    EXPECT_TRUE(endpoint->carrier());
}

TEST_F(TelnetLine, ReopeningOffersNothingAgainAndFinishesACommandCutByTheClose) {
    line.write("\xff\xfa\x1f\x00"s);  // SB NAWS 0 ... cut here
    char buffer[64];
    ASSERT_TRUE(readable(endpoint->receive_descriptor(), 1000));
    EXPECT_EQ(endpoint->receive(buffer, 0, -1), 0u);
    endpoint.reset();  // the door port closes for the station session
    line.write("\x50\x00\x18\xff\xf0z"s);
    endpoint = open(opener, line.name(platform::telnet_prefix));
    EXPECT_EQ(receive(*endpoint, 1), "z");
    EXPECT_EQ(line.read(), "") << "the offers were made once";
}

TEST_F(TelnetLine, AHeldSendCountsWhatWentAndNeverLeavesALoneIac) {
    for (const int status_flags : {0, O_NONBLOCK}) {
        SCOPED_TRACE(status_flags != 0 ? "non-blocking" : "blocking");
        ::fcntl(line.door.get(), F_SETFL, ::fcntl(line.door.get(), F_GETFL) | status_flags);
        // More than the socket holds, starting off the even wire offsets.
        const std::string bytes = "a" + std::string(1 << 20, '\xff');
        const std::size_t sent = endpoint->send(bytes, 100, true, -1);
        ASSERT_GT(sent, 1u);
        ASSERT_LT(sent, bytes.size());
        std::string wire = line.read();
        EXPECT_EQ(endpoint->send("z", 1000, true, -1), 1u);
        wire += line.read();
        EXPECT_EQ(wire, "a" + std::string(2 * (sent - 1), '\xff') + "z");
    }
}

}  // namespace
}  // namespace brelon::testing
