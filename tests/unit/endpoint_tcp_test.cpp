// TCP stations whose name server does not answer: the lookup keeps within the connection's
// bound and an end request ends it at once, while the lookup itself is left to end on its own.
#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/endpoint.h"
#include "platform/host_addresses.h"
#include "platform/signals.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"
#include "support/fake_system_calls.h"

namespace brelon::platform {
namespace {

// A name server that never answers until the test lets it go; shared with the table's plain
// function pointer.
struct SilentNameServer {
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    bool released = false;
};
SilentNameServer silent;

int silent_getaddrinfo(const char* host, const char* service, const addrinfo* hints,
                       addrinfo** found) {
    if ((hints->ai_flags & AI_NUMERICHOST) != 0) {
        return ::getaddrinfo(host, service, hints, found);
    }
    std::unique_lock lock(silent.mutex);
    ++silent.asked;
    silent.changed.notify_all();
    silent.changed.wait(lock, [] { return silent.released; });
    return EAI_AGAIN;
}

// Lets every lookup still waiting go, so that no thread outlives the test in the fake.
class SilentNameServerInUse {
  public:
    explicit SilentNameServerInUse(const SystemCalls& base) : replaced_(with_silent(base)) {
        const std::lock_guard lock(silent.mutex);
        silent.asked = 0;
        silent.released = false;
    }
    ~SilentNameServerInUse() {
        const std::lock_guard lock(silent.mutex);
        silent.released = true;
        silent.changed.notify_all();
    }
    void wait_until_asked() {
        std::unique_lock lock(silent.mutex);
        silent.changed.wait(lock, [] { return silent.asked > 0; });
    }

  private:
    static const SystemCalls& with_silent(const SystemCalls& base) {
        static SystemCalls calls;
        calls = base;
        calls.getaddrinfo = silent_getaddrinfo;
        return calls;
    }
    SystemCallsReplaced replaced_;
};

// An end request another thread makes, as SIGHUP makes the signal descriptor readable.
class ThreadEndRequest final : public EndRequest {
  public:
    bool requested() override { return requested_; }
    int descriptor() const override { return ready_.get(); }
    void request() {
        requested_ = true;
        ::eventfd_write(ready_.get(), 1);
    }

  private:
    std::atomic<bool> requested_{false};
    Descriptor ready_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

TEST(TcpStationLookup, AnEndRequestEndsASilentLookupAtOnce) {
    SilentNameServerInUse silent_server(real_system_calls());
    ThreadEndRequest end;
    std::chrono::steady_clock::time_point requested_at;
    std::thread hang_up([&] {
        silent_server.wait_until_asked();
        requested_at = std::chrono::steady_clock::now();
        end.request();
    });
    EXPECT_THROW(open_tcp_endpoint("station.invalid:2000", &end), EndRequested);
    const auto ended_at = std::chrono::steady_clock::now();
    hang_up.join();
    EXPECT_LT(ended_at - requested_at, std::chrono::seconds(1));
}

TEST(TcpStationLookup, ASilentLookupCountsWithinTheConnectionsBound) {
    testing::FakeClockCalls fake_clock(testing::RealTime::stands_still);
    SilentNameServerInUse silent_server(testing::FakeClockCalls::calls());
    ThreadEndRequest end;
    const int64_t started_ms = fake_clock.now_ms();
    try {
        open_tcp_endpoint("station.invalid:2000", &end);
        ADD_FAILURE() << "opened";
    } catch (const EndpointUnavailable& error) {
        EXPECT_STREQ(error.what(), "the name lookup did not end in time");
    }
    EXPECT_EQ(fake_clock.now_ms() - started_ms, tcp_connect_wait_ms);
}

TEST(HostLookup, ANumericHostIsAnsweredWithoutTheResolver) {
    SilentNameServerInUse silent_server(real_system_calls());
    for (const char* host : {"127.0.0.1", "::1"}) {
        const HostAddresses found = look_up_host(host, monotonic_now_ms());
        ASSERT_EQ(found.addresses.size(), 1u) << found.failure;
        EXPECT_EQ(found.addresses.front(), host);
    }
}

}  // namespace
}  // namespace brelon::platform
