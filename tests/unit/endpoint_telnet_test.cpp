// Descriptors the BBS hands over, "fd:N" and "telnet:N", opened by the real opener over socket
// pairs whose other end the test plays byte for byte: what passes, what the telnet protocol
// takes out and puts in, carrier loss, and that the BBS's descriptor is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/system_endpoints.h"
#include "station/serial_kit.h"
#include "support/fake_system_calls.h"
#include "support/fakes.h"

namespace brelon::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::Descriptor;
using platform::Endpoint;
using platform::EndpointUnavailable;
using platform::LineSettings;
using platform::SystemEndpointOpener;

// Sent when a telnet endpoint first opens on a descriptor. Tests compare the bytes as a whole, so
// the order of the two offers counts.
const std::string offers = "\xff\xfb\x01\xff\xfb\x03";  // IAC WILL ECHO, IAC WILL SGA

// A connected pair: the door's end as the BBS would hand it over (closed on exec not set), the
// caller's end played by the test.
struct Line {
    // AF_INET gives a real TCP connection over loopback, needed where the peer is to reset the
    // line. The checks are EXPECT because gtest's ASSERT macros cannot be used in a constructor.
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
        // The port is still 0 here, so the kernel picks a free one; getsockname writes it back
        // into the address that connect then uses. The connection completes in the listen queue,
        // so one thread can connect first and accept afterwards.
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
    // ASSERT needs a void function and leaves only this helper; the calling test goes on.
    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What reached the caller's end until nothing more came for `quiet`.
    std::string read(std::chrono::milliseconds quiet = 100ms) const {
        std::string got;
        pollfd p{peer.get(), POLLIN, 0};
        // The quiet time starts again after each read. End of file or an error also ends the loop,
        // and with 0ms only what has already arrived is taken.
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
    // A look that gives nothing is simply repeated. On a timeout the short text is returned, so
    // the caller's EXPECT_EQ shows what did come; the result can also be longer than `count`.
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        char buffer[4096];
        const std::size_t n = endpoint.receive(buffer, 20000, -1);
        got.append(buffer, n);
    }
    return got;
}

// A hang-up or an error makes poll return above 0 as well, so true does not promise bytes.
bool readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) > 0;
}

// ---- Both kinds ----

struct Kind {
    const char* prefix;
    int status_flags;  // the shared description's, as the BBS set them
};

// Each test runs for both prefixes, with the descriptor blocking and non-blocking.
class HandedOver : public ::testing::TestWithParam<Kind> {};

TEST_P(HandedOver, BytesPassAndTheDescriptorIsLeftAsTheBbsHadIt) {
    Line line;
    const int flags = ::fcntl(line.door.get(), F_GETFL) | GetParam().status_flags;
    ASSERT_EQ(::fcntl(line.door.get(), F_SETFL, flags), 0);
    SystemEndpointOpener opener;
    {
        // The inner scope closes the endpoint, so that the checks behind it see the descriptor as
        // the closing left it.
        auto endpoint = open(opener, line.name(GetParam().prefix));
        const bool telnet = std::string_view(GetParam().prefix) == platform::telnet_prefix;
        // This also takes the offers off the wire; otherwise they would stand in front of the text
        // compared next.
        EXPECT_EQ(line.read(), telnet ? offers : "");
        EXPECT_EQ(endpoint->send("to the caller", 1000, true, -1), 13u);
        EXPECT_EQ(line.read(), "to the caller");
        line.write("keys");
        EXPECT_EQ(receive(*endpoint, 4), "keys");
        EXPECT_TRUE(endpoint->carrier());
        EXPECT_EQ(endpoint->receive_descriptor(), line.door.get());
        // The flags must match while the endpoint is open too, so it may not set O_NONBLOCK for a
        // time and put it back later.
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
            // Lingering for 0 seconds makes the close send a reset instead of an orderly end, so
            // the door's side meets an error and not an end of file.
            const linger abort{1, 0};
            ::setsockopt(line.peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        line.peer.reset();
        char buffer[64];
        const auto until = std::chrono::steady_clock::now() + 2s;
        // The loss may take a moment to arrive. The time limit keeps a missed one from hanging the
        // test; the checks below then fail.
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
                             // A gtest name may hold only letters, digits and underscores, so the
                             // prefix with its colon cannot be used itself. The four names are
                             // FdBlocking, FdNonBlocking, TelnetBlocking and TelnetNonBlocking.
                             return std::string(info.param.prefix[0] == 'f' ? "Fd" : "Telnet") +
                                    (info.param.status_flags != 0 ? "NonBlocking" : "Blocking");
                         });

TEST(HandedOverNames, OnlyADescriptorNumberOfAnOpenHandedOverDescriptorOpens) {
    Line line;
    // Close-on-exec is set on this copy. A descriptor inherited through exec cannot have that
    // flag, which is how one the program opened itself is told apart.
    Descriptor own(::fcntl(line.door.get(), F_DUPFD_CLOEXEC, 3));
    Descriptor closed(::dup(line.door.get()));
    // The number is noted before the close. The kernel hands out the lowest free number, so a
    // descriptor opened between here and the cases could take it over and make them fail.
    const std::string closed_number = std::to_string(closed.get());
    closed.reset();
    // Only plain digits that fit an int are a number: 2147483648 is one too large, while
    // 2147483647 can be read and is then found not open.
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
    // Standard input may be closed where the tests run, and then there is nothing to open.
    if (::fcntl(STDIN_FILENO, F_GETFD) >= 0) {
        EXPECT_NO_THROW(open(opener, "fd:0")) << "standard input, when the sysop means it";
    }
}

// The number decides, under either prefix. Text that is not wholly a number, such as fd:01x, names
// no stream, although it begins with 01.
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
    // The offers are read here so that the tests compare only what follows them. If this fails,
    // gtest does not run the test's body.
    void SetUp() override {
        endpoint = open(opener, line.name(platform::telnet_prefix));
        ASSERT_EQ(line.read(), offers);
    }
    Line line;
    SystemEndpointOpener opener;
    // Declared last and so destroyed first, while the opener and the line still exist.
    std::unique_ptr<Endpoint> endpoint;
};

TEST_F(TelnetLine, NegotiationsAndCommandsAreAnsweredAndNeverBecomeKeys) {
    // The two DOs accept offers already made, so they get no answer. The window size is skipped up
    // to its SE, and only x and y are keys. The s suffix keeps the zero bytes, at which a plain C
    // string would end.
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
    // Answers come in the order of the requests. BINARY is agreed to in both directions, the
    // unsupported options are refused, and NOP and ARE-YOU-THERE get nothing.
    EXPECT_EQ(line.read(),
              "\xff\xfe\x18"     // DONT TERMINAL-TYPE
              "\xff\xfe\x1f"     // DONT NAWS
              "\xff\xfb\x00"     // WILL BINARY
              "\xff\xfd\x00"     // DO BINARY
              "\xff\xfc\x06"s);  // WONT TIMING-MARK
}

// CR NUL and CR LF both give one CR, also when a read ends between the two bytes. In "\r\r\n" then
// "\n", the first CR stands alone, the second swallows its LF, and the last LF passes as a key.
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
        // One receive for each piece makes the decoder carry a pending CR or IAC from one read to
        // the next.
        for (const std::string& bytes : c.reads) {
            line.write(bytes);
            char buffer[64];
            got.append(buffer, endpoint->receive(buffer, 1000000, -1));
        }
        EXPECT_EQ(got, c.keys) << ::testing::PrintToString(c.reads);
    }
}

TEST_F(TelnetLine, A0xFFSentReachesTheCallerDoubled) {
    // The result counts the caller's bytes, 4, and not the 6 on the wire. The literal is split
    // because b is a hex digit and would be read as part of the escape before it.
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
    // Zero bytes here means nothing for the keyboard, not a lost line. The five protocol bytes
    // must still be consumed, or the descriptor would stay readable.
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
    // Written while no endpoint is open, so it waits in the socket. Had the half-read command been
    // forgotten, 0x50 would arrive as the key P.
    line.write("\x50\x00\x18\xff\xf0z"s);
    endpoint = open(opener, line.name(platform::telnet_prefix));
    EXPECT_EQ(receive(*endpoint, 1), "z");
    EXPECT_EQ(line.read(), "") << "the offers were made once";
}

TEST_F(TelnetLine, AHeldSendCountsWhatWentAndNeverLeavesALoneIac) {
    // The blocking pass has to come first, because the flag is only ever added.
    for (const int status_flags : {0, O_NONBLOCK}) {
        SCOPED_TRACE(status_flags != 0 ? "non-blocking" : "blocking");
        ::fcntl(line.door.get(), F_SETFL, ::fcntl(line.door.get(), F_GETFL) | status_flags);
        // More than the socket holds, starting off the even wire offsets.
        const std::string bytes = "a" + std::string(1 << 20, '\xff');
        const std::size_t sent = endpoint->send(bytes, 100, true, -1);
        // More than 1 means that at least one 0xFF went after the a; less than the whole means
        // that the send really was held.
        ASSERT_GT(sent, 1u);
        ASSERT_LT(sent, bytes.size());
        std::string wire = line.read();
        EXPECT_EQ(endpoint->send("z", 1000, true, -1), 1u);
        wire += line.read();
        // Each 0xFF counted as sent must be on the wire twice: sent = 101 means the a and 200
        // bytes. If the socket filled up between the two halves of a pair, the second half must go
        // out before the z.
        EXPECT_EQ(wire, "a" + std::string(2 * (sent - 1), '\xff') + "z");
    }
}

// A zlib stream that inflates to `matches` times 258 bytes of 'a' (one fixed-code block of
// length-258, distance-1 copies, left open as a compressing client leaves it).
std::string deflated_run(std::size_t matches) {
    std::string out = "\x78\x01";
    uint32_t bits = 0;
    int count = 0;
    auto put_code = [&](uint32_t code, int length) {  // Huffman codes go most significant first
        for (int i = length - 1; i >= 0; --i) {
            bits |= ((code >> i) & 1u) << count;
            // Bytes fill from the low bit up. Bits of an unfinished last byte are dropped, as the
            // block is left open anyway.
            if (++count == 8) {
                out.push_back(static_cast<char>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    put_code(0b010, 3);       // not final; fixed codes (type 1, its low bit first)
    // Fixed codes for the literals 0 to 143 are 8 bits counting from 0x30, so a (0x61) is 0x91.
    put_code(0x30 + 'a', 8);  // the literal
    for (std::size_t i = 0; i < matches; ++i) {
        // Symbol 285 means length 258 with no extra bits; its code is 0xc0 + (285 - 280) = 0xc5.
        // With the 5-bit distance a copy takes 13 bits, the 13 by which the caller divides.
        put_code(0xc5, 8);  // length 258
        put_code(0, 5);     // distance 1
    }
    return out;
}

TEST_F(TelnetLine, CompressionIsRefusedAndAClientsCompressedStreamIsNeverInflated) {
    line.write("\xff\xfd\x56"s);  // DO COMPRESS2
    char none[8];
    EXPECT_EQ(endpoint->receive(none, 1000000, -1), 0u);
    EXPECT_EQ(line.read(), "\xff\xfc\x56"s) << "WONT COMPRESS2";

    // 256 KiB that would inflate to 40 MiB, sent behind the marker in reads of every size.
    const std::string stream = deflated_run(256 * 1024 * 8 / 13);
    line.write("k\xff\xfa\x56\xff\xf0"s);
    // The test plays both ends in one thread, so a full socket must make the write fail and not
    // block.
    ASSERT_EQ(::fcntl(line.peer.get(), F_SETFL, O_NONBLOCK), 0);
    std::string got;
    for (std::size_t at = 0; at < stream.size();) {
        // Pieces run 1, 2, 4, 8 and so on up to 4096, then vary below 7000, so reads end at many
        // different places in the stream.
        const std::size_t piece = std::min<std::size_t>(stream.size() - at, 1 + at % 7000);
        const ssize_t written = ::write(line.peer.get(), stream.data() + at, piece);
        // A refused write counts as 0 bytes, and the same piece is tried again on the next round.
        at += static_cast<std::size_t>(std::max<ssize_t>(written, 0));
        const bool more = readable(endpoint->receive_descriptor(), at < stream.size() ? 0 : 100);
        if (written <= 0 && !more) {
            ADD_FAILURE() << "the endpoint stopped reading at " << at;
            break;
        }
        char buffer[4096];
        while (readable(endpoint->receive_descriptor(), at < stream.size() ? 0 : 100)) {
            got.append(buffer, endpoint->receive(buffer, 0, -1));
        }
        // Bytes already decoded but too many for the buffer are held by the endpoint, where poll
        // cannot see them, so it is asked until it gives none.
        for (std::size_t n = 1; n > 0; got.append(buffer, n)) {
            n = endpoint->receive(buffer, 0, -1);  // and what one read decoded to
        }
        // Left unread, these replies would pile up until the endpoint stopped reading.
        line.read(0ms);  // the replies to what was noise
    }
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0], 'k');
    // Plain telnet decoding never gives more bytes than it takes, so the k and the stream's own
    // length are the limit; inflating would go far past it.
    EXPECT_LE(got.size(), 1 + stream.size()) << "the stream after the marker is plain telnet";
    EXPECT_EQ(got.find("aaaa"), std::string::npos);
    EXPECT_TRUE(endpoint->carrier());
}

// A client that asks for options without reading the answers: the kit reads no more once the
// answers due fill the bound, and a client that has not read them within the send bound has
// lost the carrier. Time runs on the fake clock.
TEST(TelnetFlood, AClientThatAsksWithoutReadingIsALostCarrierWithinTheSendBound) {
    Line line;
    ASSERT_EQ(::fcntl(line.peer.get(), F_SETFL, O_NONBLOCK), 0);
    FakePlatform fake;
    fake.environment.set("BRELON_COM1", line.name(platform::telnet_prefix));
    platform::SystemClock clock;
    SystemEndpointOpener opener;
    station::KitTimings timings;
    timings.send_hold_ms = 2000;
    station::SerialKit kit(fake.console, fake.environment, opener, clock, fake.end_request,
                           timings);
    station::PortSettings settings;
    settings.port = 1;
    kit.serial_open(settings, station::PortRole::caller);
    kit.arm_carrier_handler();
    kit.serial_send_text("prompt: ");

    // Put in place only after the port was opened and the prompt sent, so the time measured is
    // that of the waits below.
    FakeClockCalls fake_clock(RealTime::stands_still);
    const int64_t started_ms = fake_clock.now_ms();
    std::string asks;
    for (int i = 0; i < 1024; ++i) {
        // Each ask is 3 bytes and calls for a refusal, so unread answers build up as fast as asks
        // are read.
        asks += "\xff\xfd\x63";  // DO 99
    }
    std::size_t taken = 0;
    bool lost = false;
    // If the carrier never drops, the loop still ends, after 20000 ms on the fake clock or 64 MiB
    // taken.
    while (!lost && fake_clock.now_ms() - started_ms < 10 * timings.send_hold_ms &&
           taken < (64u << 20)) {
        for (ssize_t n = 0; n >= 0; taken += static_cast<std::size_t>(n)) {
            n = ::write(line.peer.get(), asks.data(), asks.size());
        }
        // The client's socket must be full, not broken; another error would mean that the line
        // failed for some other reason.
        ASSERT_EQ(errno, EAGAIN);
        try {
            kit.serial_wait_data(100, -1);
        } catch (const station::CarrierLost&) {
            lost = true;
        }
    }
    EXPECT_TRUE(lost) << "after " << taken << " bytes of asking";
    // Once the kit stops reading, only the socket buffers can take more, which keeps this far
    // below the loop's 64 MiB.
    EXPECT_LT(taken, 4u << 20) << "the asking stays in the client's socket";
    // The loss must come no sooner than 2000 ms and before 4000 ms: the client gets its full time
    // to read, but not a second one.
    EXPECT_GE(fake_clock.now_ms() - started_ms, timings.send_hold_ms);
    EXPECT_LT(fake_clock.now_ms() - started_ms, 2 * timings.send_hold_ms);
}

}  // namespace
}  // namespace brelon::testing
