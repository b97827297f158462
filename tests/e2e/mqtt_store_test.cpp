// The MQTT readings store against a real broker: mosquitto started on a free loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "platform/descriptor.h"
#include "station/exchange.h"
#include "station/query.h"
#include "store/readings_store.h"
#include "support/mosquitto_run.h"

namespace brelon::testing {
namespace {

using Clock = std::chrono::steady_clock;
using store::ReadOutcome;
using store::StoredReadings;
using store::WriteOutcome;

// Far above the store's own bounds (about 2 s to write, 3 s to read), far below a hang.
constexpr auto generous = 15s;

// `taken` counts seconds from the epoch of system_clock, so 1000s and 2000s give two writes
// different times that a later read can tell apart.
StoredReadings sample(std::string outdoor, std::chrono::seconds taken) {
    return {
        {"07/14/95", {{"ATRT", "13:45:02"}, {"ATRTO", std::move(outdoor)}, {"ATRWA", "W008 225"}}},
        std::chrono::system_clock::time_point(taken)};
}

// The check is EXPECT and not ASSERT because ASSERT returns without a value, which a function with
// a result cannot do. A failed open is reported with the store's own reason, and the pointer
// handed back is then null.
std::unique_ptr<store::ReadingsStore> open_store(const std::string& name) {
    store::OpenedStore opened = store::open_readings_store(name);
    EXPECT_TRUE(opened.store) << opened.reason;
    return std::move(opened.store);
}

class MqttStore : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp with broker_ still null. googletest does not run the body of a
    // skipped test, so the tests below use broker_ without checking it.
    void SetUp() override {
        if (MosquittoRun::program().empty()) {
            GTEST_SKIP() << "mosquitto is not installed (Debian package mosquitto)";
        }
        broker_ = std::make_unique<MosquittoRun>();
    }
    // googletest builds a new fixture for each test, so what one test leaves retained is not in
    // the MosquittoRun of the next.
    std::unique_ptr<MosquittoRun> broker_;
};

// The largest readings the door can keep: every kept reply at its bound, in characters that
// take three bytes of UTF-8, so the document goes out in many socket writes.
StoredReadings largest(std::chrono::seconds taken) {
    StoredReadings stored{{"07/14/95", {}}, std::chrono::system_clock::time_point(taken)};
    for (const station::QueryStep& step : station::query_steps) {
        // Steps kept in some other way get no entry in the map; the station date is set on its own
        // above.
        if (step.kept == station::Kept::reply) {
            // Byte DB is the full block of code page 437, U+2588, which UTF-8 writes as E2 96 88.
            // The text thus triples in size on its way out.
            stored.readings.replies[std::string(step.command)] =
                std::string(station::reply_bound, '\xDB');
        }
    }
    return stored;
}

TEST_F(MqttStore, ASecondStoreReadsTheRetainedReadingsTheFirstWrote) {
    auto writer = open_store(broker_->store_name("weather/brelon/node1"));
    // The older, smaller readings go first. MQTT keeps one retained message per topic, so the
    // 2000s expected below also shows that the second write replaced this one.
    ASSERT_TRUE(writer->write(sample("T088", 1000s)).written) << broker_->output();
    const WriteOutcome later = writer->write(largest(2000s));
    ASSERT_TRUE(later.written) << later.reason;

    // By name: localhost may be ::1 first, where this broker does not listen.
    const ReadOutcome read =
        open_store("mqtt://localhost:" + std::to_string(broker_->port()) + "/weather/brelon/node1")
            ->read();
    ASSERT_TRUE(read.readings) << read.reason;
    // `largest` is called with 0s because the replies alone are compared here; the time has its
    // own check below.
    EXPECT_EQ(read.readings->readings.replies, largest(0s).readings.replies);
    EXPECT_EQ(read.readings->readings.station_date, "07/14/95");
    EXPECT_EQ(read.readings->taken, std::chrono::system_clock::time_point(2000s));
    EXPECT_EQ(read.reason, "");
}

TEST_F(MqttStore, ATopicWithoutARetainedMessageIsNoReadings) {
    // This puts a retained message on a neighbouring topic, so the broker is not empty and a read
    // that took in other topics would find readings.
    open_store(broker_->store_name("weather/other"))->write(sample("T088", 1000s));
    const auto started = Clock::now();
    const ReadOutcome read = open_store(broker_->store_name("weather/empty"))->read();
    EXPECT_LT(Clock::now() - started, generous);
    EXPECT_FALSE(read.readings);
    // The reason names the size bound as well as the missing message. A broker that holds back an
    // oversized message looks to the reader just like one that has none, and the test of the huge
    // message below expects this same text.
    EXPECT_EQ(read.reason, "no readings: no retained message on weather/empty at 127.0.0.1:" +
                               std::to_string(broker_->port()) +
                               " within 1 s (messages over 256 KiB are not taken)");
}

// This process's resident memory in KiB: now (VmRSS) or at its peak (VmHWM) since the peak was
// set back to now.
long resident_kib(std::string_view field) {
    // A field is passed with its colon. From a line such as "VmRSS:   5120 kB", stol skips the
    // blanks after the name, stops at " kB" and gives 5120. The result is -1 when no line starts
    // with the field.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

TEST_F(MqttStore, ARetainedMessageFarOverTheBoundIsNeverSentToTheReader) {
    // 200 << 20 is 209715200 bytes, or 200 MiB against a bound of 256 KiB. The payload is built in
    // this process and raises its peak memory, so the peak has to be reset after this line and
    // before the read.
    broker_->publish_retained("weather/huge", std::string(200 << 20, '{'));
    // The temporary stream closes at the end of the statement, so the 5 has reached the kernel
    // before the next line measures.
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM back to VmRSS
    const long before_kib = resident_kib("VmRSS:");
    const ReadOutcome read = open_store(broker_->store_name("weather/huge"))->read();
    const long peak_kib = resident_kib("VmHWM:");
    EXPECT_FALSE(read.readings);
    EXPECT_EQ(read.reason, "no readings: no retained message on weather/huge at 127.0.0.1:" +
                               std::to_string(broker_->port()) +
                               " within 1 s (messages over 256 KiB are not taken)");
    // 16 * 1024 KiB is 16 MiB: room for the client's ordinary allocations, but far less than the
    // 200 MiB that a reader holding the whole message would add.
    EXPECT_LT(peak_kib - before_kib, 16 * 1024) << "grew from " << before_kib << " KiB";
}

// A loopback port that takes connections and never says a word, as a hung broker would.
class SilentListener {
  public:
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back. There is no accept: the kernel completes connections into the listen queue by
    // itself, so a client connects and then waits for bytes that do not come.
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    // A copy would hold the same descriptor, and the two destructors would close it twice.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// The two cases fail at different stages: one while connecting, the other after connecting, when
// the MQTT answer is awaited. Both must give the same "broker unreachable" form, for a write as
// well as for a read.
TEST(MqttStoreWithoutBroker, NoBrokerOrASilentOneIsUnreachableWithinTheBound) {
    SilentListener silent;
    const RefusingPort refusing;
    struct Case {
        int port;
        std::string_view why;
    };
    const Case cases[] = {
        {refusing.port(), "Connection refused"},
        {silent.port(), "no answer within 2 s"},
    };
    for (const Case& c : cases) {
        const std::string broker = "127.0.0.1:" + std::to_string(c.port);
        // Opening has to succeed even though no broker answers on the port, as open_store expects;
        // the failure belongs to the write and the read.
        auto store = open_store("mqtt://" + broker + "/weather/brelon");
        auto started = Clock::now();
        const WriteOutcome write = store->write(sample("T088", 1000s));
        EXPECT_LT(Clock::now() - started, generous);
        EXPECT_FALSE(write.written);
        EXPECT_EQ(write.reason, "broker unreachable: " + broker + ": " + std::string(c.why));

        // The clock starts again so that the read is held to the bound by itself, without the time
        // the write took.
        started = Clock::now();
        const ReadOutcome read = store->read();
        EXPECT_LT(Clock::now() - started, generous);
        EXPECT_FALSE(read.readings);
        EXPECT_EQ(read.reason, "broker unreachable: " + broker + ": " + std::string(c.why));
    }
}

// A loopback peer that answers each connection as `answer` says, given the connection and the
// MQTT protocol level its CONNECT asks for (0 when it sent none).
class ScriptedPeer {
  public:
    using Answer = std::function<void(int fd, int level)>;
    // The thread starts last, because serve() uses the listening socket, the answer and the stop
    // event as soon as it runs.
    explicit ScriptedPeer(Answer answer) : answer_(std::move(answer)) {
        listening_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listening_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listening_.get(), 8);
        ::getsockname(listening_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        serving_ = std::thread([this] { serve(); });
    }
    // The eventfd becomes readable and wakes the poll in serve(). The join must come before the
    // members are destroyed, since the thread uses them; an answer still in progress is waited
    // for.
    ~ScriptedPeer() {
        ::eventfd_write(stop_.get(), 1);
        serving_.join();
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    int port() const { return port_; }

  private:
    // Connections are taken one at a time and answered on this thread, so a client's second
    // attempt waits until the first answer has returned.
    void serve() {
        for (;;) {
            // The poll has no time limit. The stop event is looked at before accepting, so it wins
            // when a connection is pending too.
            pollfd waits[2] = {{listening_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0) {
                return;
            }
            // The descriptor closes the connection at the end of each round, so an answer that
            // just returns is a peer that hangs up.
            const platform::Descriptor peer(::accept4(listening_.get(), nullptr, nullptr, 0));
            // CONNECT: type, a one-byte length, "\0\4MQTT", then the level.
            char connect[9] = {};
            std::size_t got = 0;
            // TCP may deliver the packet in pieces, so reading goes on until nine bytes are in or
            // the peer ends. `n` starts at 1 to enter the loop, and a negative result adds nothing
            // to `got`.
            for (ssize_t n = 1; got < sizeof connect && n > 0; got += n > 0 ? n : 0) {
                n = ::read(peer.get(), connect + got, sizeof connect - got);
            }
            // The parts before the level take 1 + 1 + 2 + 4 = 8 bytes, so the level is at index 8.
            // It is 4 for MQTT 3.1.1 and 5 for MQTT 5.
            answer_(peer.get(), got == sizeof connect ? connect[8] : 0);
        }
    }

    Answer answer_;
    platform::Descriptor listening_;
    platform::Descriptor stop_{::eventfd(0, EFD_CLOEXEC)};
    int port_ = 0;
    std::thread serving_;
};

// The `!` uses the result of write, because GCC's unused-result warning is not quieted by a cast
// to void alone.
void send_bytes(int fd, std::string_view bytes) {
    (void)!::write(fd, bytes.data(), bytes.size());
}

// A broker that speaks only MQTT 3.1.1 and sends any retained message, whatever its size.
void answer_as_a_311_broker(int fd, int level) {
    using namespace std::string_view_literals;
    // A client that asks for MQTT 5 is turned away here and has to connect again at level 4 before
    // it can be sent the oversized message.
    if (level != 4) {
        send_bytes(fd, "\x20\x02\x00\x01"sv);  // unacceptable protocol version
        return;
    }
    send_bytes(fd, "\x20\x02\x00\x00"sv);
    char subscribe[5];  // type, length, packet id, ...
    if (::read(fd, subscribe, sizeof subscribe) < 4) {
        return;
    }
    send_bytes(fd, std::string("\x90\x03", 2) + subscribe[2] + subscribe[3] + '\x01');
    const std::string topic = "weather/brelon";
    // 0x31 is a PUBLISH with the retain flag at QoS 0, which carries no packet id. The length is
    // therefore 2 for the topic's length field, 14 for the topic and 307200 for the body: 307216.
    std::string publish = "\x31";
    std::size_t length = 2 + topic.size() + 300 * 1024;
    // MQTT writes this length in groups of seven bits, lowest first, with the top bit set while
    // more follow. 307216 gives 16 | 128 = 0x90 and leaves 2400; that gives 96 | 128 = 0xE0 and
    // leaves 18, which goes out below as 0x12.
    for (; length >= 128; length /= 128) {
        publish += static_cast<char>(length % 128 | 128);
    }
    publish += static_cast<char>(length);
    // The topic's length is two bytes, high byte first. The zero byte needs an explicit count,
    // because a string made from "\x00" alone would be empty.
    publish += std::string("\x00", 1) + static_cast<char>(topic.size()) + topic;
    send_bytes(fd, publish + std::string(300 * 1024, '{'));
    char rest[64];
    // Reading until the client closes keeps the connection up, so the client judges the message
    // and does not report a lost connection.
    while (::read(fd, rest, sizeof rest) > 0) {
    }
}

TEST(MqttStoreWithoutBroker, PeersThatAreNotBrokersOrSpeakOnly311) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        ScriptedPeer::Answer answer;
        std::string_view why;
    };
    const Case cases[] = {
        {"a web server", [](int fd, int) { send_bytes(fd, "HTTP/1.1 400 Bad Request\r\n\r\n"sv); },
         "broker unreachable: {}: no MQTT broker answered (the peer closed the connection "
         "without accepting it)"},
        {"a broker that accepts and goes",
         [](int fd, int level) {
             // The MQTT 5 acceptance has one byte more, for an empty property list, so the packet
             // must match the level asked for. The sv suffix keeps the zero bytes, at which a
             // plain C string would end.
             send_bytes(fd, level == 5 ? "\x20\x03\x00\x00\x00"sv : "\x20\x02\x00\x00"sv);
         },
         "broker unreachable: {}: The connection was lost"},
        {"a 3.1.1 broker with a message over the bound", answer_as_a_311_broker,
         "not readable: the message on weather/brelon at {} is longer than 256 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptedPeer peer(c.answer);
        const std::string broker = "127.0.0.1:" + std::to_string(peer.port());
        std::string why(c.why);
        // The port is known only once the peer listens, so each expected text holds {} for the
        // address. A text without it would make replace throw.
        why.replace(why.find("{}"), 2, broker);
        const auto started = Clock::now();
        const ReadOutcome read = open_store("mqtt://" + broker + "/weather/brelon")->read();
        EXPECT_LT(Clock::now() - started, generous);
        EXPECT_FALSE(read.readings);
        EXPECT_EQ(read.reason, why);
    }
}

}  // namespace
}  // namespace brelon::testing
