// A served line's reads and writes when the kernel interrupts them, takes part of a reply or
// has no room: every reply still reaches the reader whole and in order, and what could not be
// sent waits for room instead of holding the loop.
#include "station_protocol/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <string>

#include "platform/system_calls.h"

namespace brelon::station_protocol {
namespace {

// A call's scripted outcome: -1 with the errno, or a cap on how many bytes the real call moves.
struct Outcome {
    // A negative cap makes the call fail without reaching the kernel; otherwise the real call runs
    // with its count lowered to at most this.
    int cap;
    int error = 0;
};

// Each call uses up the front entry of its own script, and once that script is empty the calls go
// to the real kernel.
struct Kernel {
    std::deque<Outcome> reads;
    std::deque<Outcome> writes;
    std::deque<int> polls;  // ready counts the next polls report without looking
};

// The replaced system calls are plain functions with no state of their own, so they find the
// running test's scripts through this pointer.
Kernel* kernel = nullptr;

ssize_t through(std::deque<Outcome>& script, int fd, std::size_t count, auto real_call) {
    if (script.empty()) {
        return real_call(fd, count);
    }
    const Outcome next = script.front();
    script.pop_front();
    if (next.cap < 0) {
        errno = next.error;
        return -1;
    }
    return real_call(fd, std::min(count, static_cast<std::size_t>(next.cap)));
}

ssize_t scripted_read(int fd, void* buffer, std::size_t count) {
    return through(kernel->reads, fd, count, [&](int f, std::size_t n) {
        return platform::real_system_calls().read(f, buffer, n);
    });
}

ssize_t scripted_write(int fd, const void* data, std::size_t count) {
    return through(kernel->writes, fd, count, [&](int f, std::size_t n) {
        return platform::real_system_calls().write(f, data, n);
    });
}

int scripted_poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (kernel->polls.empty()) {
        return platform::real_system_calls().poll(fds, count, timeout_ms);
    }
    const int ready = kernel->polls.front();
    kernel->polls.pop_front();
    // Clearing revents keeps the answer consistent with a scripted 0: no descriptor looks ready.
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
    }
    return ready;
}

class EchoAnswerer final : public Answerer {
  public:
    std::string answer(std::string_view command) override { return "=" + std::string(command); }
};

class ConnectionOnScriptedKernel : public ::testing::Test {
  protected:
    ConnectionOnScriptedKernel() : calls_(scripted_calls()), replaced_(calls_) {
        kernel = &kernel_;
        // Non-blocking ends let received() stop when the socket is drained instead of hanging.
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
        served_.reset(ends[0]);
        peer_.reset(ends[1]);
    }
    ~ConnectionOnScriptedKernel() override { kernel = nullptr; }

    static platform::SystemCalls scripted_calls() {
        platform::SystemCalls calls = platform::real_system_calls();
        calls.read = scripted_read;
        calls.write = scripted_write;
        calls.poll = scripted_poll;
        return calls;
    }

    void send_commands(std::string_view bytes) {
        // This calls the C library directly, not the replaced table, so the test's own traffic
        // uses up no scripted outcome.
        ASSERT_EQ(::write(peer_.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    std::string received() {
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::read(peer_.get(), buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    Kernel kernel_;
    const platform::SystemCalls calls_;  // what replaced_ points to
    // Members are built in declaration order, so this must stay below calls_, which it is given at
    // construction.
    platform::SystemCallsReplaced replaced_;
    platform::Descriptor served_;
    platform::Descriptor peer_;
    ConnectionRules rules_;
    EchoAnswerer answerer_;
};

TEST_F(ConnectionOnScriptedKernel, InterruptedAndShortCallsLoseNoByte) {
    Connection line(std::move(served_), rules_, 0);
    kernel_.reads = {{-1, EINTR}, {5}};
    // The first reply goes out as 3 bytes, "=AT", then 1, "R", with interruptions and a full
    // socket in between. Restarting from the beginning after any of these would repeat bytes, and
    // skipping ahead would lose some.
    kernel_.writes = {{-1, EINTR}, {3}, {-1, EAGAIN}, {1}, {-1, EINTR}};
    send_commands("ATRT\rATRD\r\n");
    EXPECT_EQ(line.receive(answerer_, 1), LineState::open);  // the first 5 bytes only
    // The script is used up, so this read gets the remaining "ATRD\r\n". The LF after the CR must
    // not count as an empty command, or a third reply would appear below.
    EXPECT_EQ(line.receive(answerer_, 2), LineState::open);
    EXPECT_EQ(line.owed(), 0u);
    EXPECT_EQ(received(), "=ATRT\r\n=ATRD\r\n");
}

TEST_F(ConnectionOnScriptedKernel, WhatFindsNoRoomWaitsForTheNextChance) {
    Connection line(std::move(served_), rules_, 0);
    // The reply "=ATRB\r\n" has 7 bytes; 2 are taken before the socket reports no room, which
    // leaves 5 owed.
    kernel_.writes = {{2}, {-1, EAGAIN}};
    kernel_.polls = {0};  // and no room comes at once
    send_commands("ATRB\r");
    EXPECT_EQ(line.receive(answerer_, 1), LineState::open);
    EXPECT_EQ(line.owed(), 5u);
    // Room to write is asked for only while something is owed. Once send_owed() has emptied the
    // rest, events() is back to POLLIN alone, since an idle socket is nearly always writable and
    // would keep waking the loop.
    EXPECT_NE(line.events() & POLLOUT, 0);
    EXPECT_EQ(line.send_owed(2), LineState::open);
    EXPECT_EQ(line.owed(), 0u);
    EXPECT_EQ(line.events(), POLLIN);
    EXPECT_EQ(received(), "=ATRB\r\n");
}

TEST_F(ConnectionOnScriptedKernel, AFailedWriteOrReadEndsTheLine) {
    Connection writing(std::move(served_), rules_, 0);
    // Unlike EINTR and EAGAIN, a broken pipe is final, so the line is reported as failed rather
    // than kept with the reply owed.
    kernel_.writes = {{-1, EPIPE}};
    send_commands("ATRT\r");
    EXPECT_EQ(writing.receive(answerer_, 1), LineState::failed);

    // The first connection took served_, so the other end of the pair serves as the line for the
    // read half.
    Connection reading(std::move(peer_), rules_, 0);
    kernel_.reads = {{-1, ECONNRESET}};
    EXPECT_EQ(reading.receive(answerer_, 1), LineState::failed);
    // The same connection then finds merely nothing to read, which is no failure: the result
    // reflects this call and not the earlier reset.
    kernel_.reads = {{-1, EAGAIN}};
    EXPECT_EQ(reading.receive(answerer_, 1), LineState::open);
}

}  // namespace
}  // namespace brelon::station_protocol
