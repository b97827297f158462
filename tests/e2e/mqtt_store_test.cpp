// The MQTT readings store against a real broker: mosquitto started on a free loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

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

StoredReadings sample(std::string outdoor, std::chrono::seconds taken) {
    return {
        {"07/14/95", {{"ATRT", "13:45:02"}, {"ATRTO", std::move(outdoor)}, {"ATRWA", "W008 225"}}},
        std::chrono::system_clock::time_point(taken)};
}

std::unique_ptr<store::ReadingsStore> open_store(const std::string& name) {
    store::OpenedStore opened = store::open_readings_store(name);
    EXPECT_TRUE(opened.store) << opened.reason;
    return std::move(opened.store);
}

class MqttStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (MosquittoRun::program().empty()) {
            GTEST_SKIP() << "mosquitto is not installed (Debian package mosquitto)";
        }
        broker_ = std::make_unique<MosquittoRun>();
    }
    std::unique_ptr<MosquittoRun> broker_;
};

// The largest readings the door can keep: every kept reply at its bound, in characters that
// take three bytes of UTF-8, so the document goes out in many socket writes.
StoredReadings largest(std::chrono::seconds taken) {
    StoredReadings stored{{"07/14/95", {}}, std::chrono::system_clock::time_point(taken)};
    for (const station::QueryStep& step : station::query_steps) {
        if (step.kept == station::Kept::reply) {
            stored.readings.replies[std::string(step.command)] =
                std::string(station::reply_bound, '\xDB');
        }
    }
    return stored;
}

TEST_F(MqttStore, ASecondStoreReadsTheRetainedReadingsTheFirstWrote) {
    auto writer = open_store(broker_->store_name("weather/brelon/node1"));
    ASSERT_TRUE(writer->write(sample("T088", 1000s)).written) << broker_->output();
    const WriteOutcome later = writer->write(largest(2000s));
    ASSERT_TRUE(later.written) << later.reason;

    // By name: localhost may be ::1 first, where this broker does not listen.
    const ReadOutcome read =
        open_store("mqtt://localhost:" + std::to_string(broker_->port()) + "/weather/brelon/node1")
            ->read();
    ASSERT_TRUE(read.readings) << read.reason;
    EXPECT_EQ(read.readings->readings.replies, largest(0s).readings.replies);
    EXPECT_EQ(read.readings->readings.station_date, "07/14/95");
    EXPECT_EQ(read.readings->taken, std::chrono::system_clock::time_point(2000s));
    EXPECT_EQ(read.reason, "");
}

TEST_F(MqttStore, ATopicWithoutARetainedMessageIsNoReadings) {
    open_store(broker_->store_name("weather/other"))->write(sample("T088", 1000s));
    const auto started = Clock::now();
    const ReadOutcome read = open_store(broker_->store_name("weather/empty"))->read();
    EXPECT_LT(Clock::now() - started, generous);
    EXPECT_FALSE(read.readings);
    EXPECT_EQ(read.reason, "no readings: no retained message on weather/empty at 127.0.0.1:" +
                               std::to_string(broker_->port()) +
                               " within 1 s (messages over 256 KiB are not taken)");
}

// This process's resident memory in KiB: now (VmRSS) or at its peak (VmHWM) since the peak was
// set back to now.
long resident_kib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

TEST_F(MqttStore, ARetainedMessageFarOverTheBoundIsNeverSentToTheReader) {
    broker_->publish_retained("weather/huge", std::string(200 << 20, '{'));
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM back to VmRSS
    const long before_kib = resident_kib("VmRSS:");
    const ReadOutcome read = open_store(broker_->store_name("weather/huge"))->read();
    const long peak_kib = resident_kib("VmHWM:");
    EXPECT_FALSE(read.readings);
    EXPECT_EQ(read.reason, "no readings: no retained message on weather/huge at 127.0.0.1:" +
                               std::to_string(broker_->port()) +
                               " within 1 s (messages over 256 KiB are not taken)");
    EXPECT_LT(peak_kib - before_kib, 16 * 1024) << "grew from " << before_kib << " KiB";
}

// A loopback port that takes connections and never says a word, as a hung broker would.
class SilentListener {
  public:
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
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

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
        auto store = open_store("mqtt://" + broker + "/weather/brelon");
        auto started = Clock::now();
        const WriteOutcome write = store->write(sample("T088", 1000s));
        EXPECT_LT(Clock::now() - started, generous);
        EXPECT_FALSE(write.written);
        EXPECT_EQ(write.reason, "broker unreachable: " + broker + ": " + std::string(c.why));

        started = Clock::now();
        const ReadOutcome read = store->read();
        EXPECT_LT(Clock::now() - started, generous);
        EXPECT_FALSE(read.readings);
        EXPECT_EQ(read.reason, "broker unreachable: " + broker + ": " + std::string(c.why));
    }
}

}  // namespace
}  // namespace brelon::testing
