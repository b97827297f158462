// The station read's system calls, counted through the seam on the fake clock: the station on a
// socket that hands over one byte for each read, the local keyboard on a pty, the end request
// on a pipe. Each byte costs the wait that says what is ready and one read; the keyboard and
// the end request are asked only when that wait found them ready.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system_endpoints.h"
#include "platform/terminal_keyboard.h"
#include "station/exchange.h"
#include "station/serial_kit.h"
#include "support/fake_system_calls.h"
#include "support/fakes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"

namespace brelon::testing {
namespace {

// One call through the seam: a wait with the descriptors it watched, or a read of one.
struct Call {
    enum Kind { wait, read } kind;
    std::vector<int> fds;
};

// The station's side of the socket: each read the kit makes of the line takes one byte, and the
// next is sent as it returns, so that every byte is there for the next wait.
struct Feed {
    int station_fd = -1;  // the kit's end
    int peer_fd = -1;     // the station's end
    std::string bytes;
    std::size_t sent = 0;
    std::function<void(std::size_t)> after_read;  // told how many bytes were read so far
    std::vector<Call> calls;
    void send_next() {
        if (sent < bytes.size()) {
            ASSERT_EQ(::write(peer_fd, &bytes[sent++], 1), 1);
        }
    }
};

// The table's calls are plain function pointers: they reach the feed through this.
Feed* feed = nullptr;

platform::SystemCalls counting_calls() {
    platform::SystemCalls calls = FakeClockCalls::calls();
    calls.poll = [](pollfd* fds, nfds_t count, int timeout_ms) {
        Call call{Call::wait, {}};
        for (nfds_t i = 0; i < count; ++i) {
            call.fds.push_back(fds[i].fd);
        }
        feed->calls.push_back(call);
        return FakeClockCalls::calls().poll(fds, count, timeout_ms);
    };
    calls.read = [](int fd, void* buffer, std::size_t count) {
        feed->calls.push_back({Call::read, {fd}});
        const ssize_t n =
            FakeClockCalls::calls().read(fd, buffer, fd == feed->station_fd ? 1 : count);
        if (fd == feed->station_fd && n > 0) {
            feed->send_next();
            if (feed->after_read) {
                feed->after_read(feed->sent);
            }
        }
        return n;
    };
    return calls;
}

struct Rig {
    Rig() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        station_end.reset(pair[0]);  // inherited as it is, as the BBS hands one over
        peer_end.reset(pair[1]);
        keyboard.emplace(keys.slave.get());
        fake.environment.set("BRELON_COM1", "fd:" + std::to_string(station_end.get()));
        kit.emplace(fake.console, fake.environment, opener, clock, end_request);
        port.port = 1;
        kit->serial_open(port, station::PortRole::caller);
        kit->serial_set_carrier_watch(0);
        exchange.emplace(station::ExchangeSetup{.line = *kit,
                                                .station_port = port,
                                                .console = fake.console,
                                                .keyboard = *keyboard,
                                                .clock = clock,
                                                .end_request = end_request,
                                                .cycle_ms = 500},
                         state);
        line.station_fd = station_end.get();
        line.peer_fd = peer_end.get();
    }
    // A key typed at the local console, there before the read begins.
    void press_key(char key) {
        ASSERT_EQ(::write(keys.master.get(), &key, 1), 1);
        pollfd p{keys.slave.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
    }
    // Reads one reply from `bytes` with the calls counted.
    station::ReplyOutcome read(std::string bytes) {
        line.bytes = std::move(bytes);
        line.send_next();
        feed = &line;
        const FakeClockCalls fake_clock;
        const platform::SystemCalls counted = counting_calls();
        const platform::SystemCallsReplaced counting(counted);
        try {
            const station::ReplyOutcome outcome = exchange->read_reply();
            feed = nullptr;
            return outcome;
        } catch (...) {
            feed = nullptr;
            throw;
        }
    }
    // The calls that touched `fd`, by kind.
    long count(Call::Kind kind, int fd) const {
        long n = 0;
        for (const Call& call : line.calls) {
            n += call.kind == kind &&
                 std::find(call.fds.begin(), call.fds.end(), fd) != call.fds.end();
        }
        return n;
    }
    long count(Call::Kind kind) const {
        return std::count_if(line.calls.begin(), line.calls.end(),
                             [&](const Call& call) { return call.kind == kind; });
    }

    FakePlatform fake;
    platform::Descriptor station_end, peer_end;
    PtyPair keys;  // the local keyboard's terminal
    std::optional<platform::TerminalKeyboard> keyboard;
    platform::SystemClock clock;
    PipeEndRequest end_request;
    TempDir lock_dir;
    platform::SystemEndpointOpener opener{lock_dir.path().string()};
    std::optional<station::SerialKit> kit;
    station::PortSettings port;
    station::ExchangeState state;
    std::optional<station::StationExchange> exchange;
    Feed line;
};

TEST(StationReadCalls, EachByteCostsOneWaitAndOneReadAndNothingElseIsAsked) {
    Rig rig;
    const std::string reply = "\n72.5\r";
    EXPECT_EQ(rig.read(reply), station::ReplyOutcome::answered);
    EXPECT_EQ(rig.state.reply_text, "72.5");
    // One wait a byte, each watching the line and the end request (and the keyboard once the
    // line has begun); one read a byte, of the line: no look of its own at the keyboard or the
    // end request, and no read after the line end to find nothing there.
    EXPECT_EQ(rig.count(Call::wait), static_cast<long>(reply.size()));
    EXPECT_EQ(rig.count(Call::wait, rig.line.station_fd), static_cast<long>(reply.size()));
    EXPECT_EQ(rig.count(Call::wait, rig.end_request.descriptor()), static_cast<long>(reply.size()));
    EXPECT_EQ(rig.count(Call::read), static_cast<long>(reply.size()));
    EXPECT_EQ(rig.count(Call::read, rig.line.station_fd), static_cast<long>(reply.size()));
    EXPECT_EQ(rig.end_request.asked(), 0);
}

TEST(StationReadCalls, TheKeyboardAndTheEndRequestAreAskedWhenTheWaitFindsThemReady) {
    {
        // A key at the local console in the middle of the line abandons the read: the wait
        // that watched the keyboard found it, and only then is the key read.
        Rig rig;
        rig.press_key('k');
        EXPECT_EQ(rig.read("abcd\r"), station::ReplyOutcome::answered);
        EXPECT_EQ(rig.state.reply_text, "ab");
        EXPECT_EQ(rig.count(Call::read, rig.keys.slave.get()), 1);
        // The first wait, before the line began, did not watch the keyboard.
        ASSERT_FALSE(rig.line.calls.empty());
        const std::vector<int>& first = rig.line.calls.front().fds;
        EXPECT_EQ(std::find(first.begin(), first.end(), rig.keys.slave.get()), first.end());
        EXPECT_EQ(rig.end_request.asked(), 0);
    }
    {
        // The end requested in the middle of the line: the next wait finds it, and it is asked
        // once, to end the read.
        Rig rig;
        rig.line.after_read = [&](std::size_t read) {
            if (read == 3) {
                rig.end_request.request();
            }
        };
        EXPECT_THROW(rig.read("abcdef\r"), platform::EndRequested);
        EXPECT_EQ(rig.end_request.asked(), 1);
        EXPECT_EQ(rig.state.reply_text, "ab");
        EXPECT_EQ(rig.count(Call::read, rig.keys.slave.get()), 0) << "no key was pressed";
    }
}

}  // namespace
}  // namespace brelon::testing
