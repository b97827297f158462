// The error branches of the descriptor writes and of the stream endpoints' send, driven by
// system calls that fail as the kernel's do: EINTR, EAGAIN, short writes, EPIPE and EIO.
#include "platform/descriptor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/stream_endpoint.h"
#include "platform/system_calls.h"

namespace brelon::platform {
namespace {

// One answer of a scripted call: a count (for a write, how many bytes it takes; for a poll, how
// many descriptors are ready) or -1 with an errno.
struct Answer {
    int result;
    int error = 0;
};

// What the scripted calls answer, in order; once a script runs out, writes take everything and
// polls are the kernel's. Writes only record what they take, so nothing reaches a descriptor.
struct Script {
    // Consumed from the front, one answer for each write, so a test that finds it empty afterwards
    // knows that no expected attempt was left out.
    std::deque<Answer> writes;
    std::deque<Answer> polls;
    std::string taken;
    std::vector<std::size_t> asked;  // the count of every write
};

// The scripted functions must have the plain signatures of the system calls, so they find their
// script here. They use it unchecked: call them only while a Scripted lives, and keep one Scripted
// at a time.
Script* script = nullptr;

// The count is recorded before the answer is looked up, so failed attempts appear in asked too,
// while taken grows only with bytes that were accepted.
ssize_t scripted_write(int, const void* data, std::size_t count) {
    script->asked.push_back(count);
    Answer answer{static_cast<int>(count)};
    if (!script->writes.empty()) {
        answer = script->writes.front();
        script->writes.pop_front();
    }
    if (answer.result < 0) {
        errno = answer.error;
        return -1;
    }
    // An answer larger than the request is cut to the request, as a write cannot take more than it
    // was offered.
    const std::size_t took = std::min(count, static_cast<std::size_t>(answer.result));
    script->taken.append(static_cast<const char*>(data), took);
    return static_cast<ssize_t>(took);
}

// Unlike a write, a poll without a scripted answer goes to the kernel, so the descriptors handed
// in must then be real.
int scripted_poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (script->polls.empty()) {
        return real_system_calls().poll(fds, count, timeout_ms);
    }
    const Answer answer = script->polls.front();
    script->polls.pop_front();
    if (answer.result < 0) {
        errno = answer.error;
        return -1;
    }
    // The first answer.result descriptors become ready for whatever they asked of POLLIN and
    // POLLOUT, the others get 0. With {1} and one descriptor waiting for POLLOUT, revents is
    // POLLOUT; with {0} nothing is ready, as after a timeout.
    for (nfds_t n = 0; n < count; ++n) {
        fds[n].revents = static_cast<short>(
            static_cast<nfds_t>(answer.result) > n ? fds[n].events & (POLLIN | POLLOUT) : 0);
    }
    return answer.result;
}

// The scripted calls in use while it lives.
class Scripted {
  public:
    explicit Scripted(Script& s) : calls_(scripted_calls()), replaced_(calls_) { script = &s; }
    ~Scripted() { script = nullptr; }

  private:
    // Starting from the real table leaves every call but write and poll as it is.
    static SystemCalls scripted_calls() {
        SystemCalls calls = real_system_calls();
        calls.write = scripted_write;
        calls.poll = scripted_poll;
        return calls;
    }
    // Must stay declared before replaced_: members are initialised in declaration order, and
    // replaced_ is built from this table.
    SystemCalls calls_;
    SystemCallsReplaced replaced_;
};

// Ten different characters, so a lost, repeated or misplaced byte changes the recorded text.
const std::string data = "0123456789";

// The asked counts show where each retry resumes. Short writes of 3, 1 and 2 leave 7, 6 and 4
// bytes, so the requests are 10, 7, 6, 4. An interrupted wait leads to another write attempt
// before the next wait, hence three requests of 10 in that case.
TEST(WriteFully, RetriesWaitsAndReportsFailuresAsTheKernelAnswers) {
    struct Case {
        const char* what;
        std::deque<Answer> writes;
        std::deque<Answer> polls;
        IoResult result;
        std::size_t written;
        std::vector<std::size_t> asked;
    };
    const Case cases[] = {
        {"EINTR, then it goes", {{-1, EINTR}}, {}, IoResult::done, 10, {10, 10}},
        {"EAGAIN, then room", {{-1, EAGAIN}}, {{1}}, IoResult::done, 10, {10, 10}},
        {"EAGAIN, the wait interrupted, then room",
         {{-1, EAGAIN}, {-1, EAGAIN}},
         {{-1, EINTR}, {1}},
         IoResult::done,
         10,
         {10, 10, 10}},
        {"EAGAIN, no room within the wait", {{-1, EAGAIN}}, {{0}}, IoResult::would_block, 0, {10}},
        {"short writes", {{3}, {1}, {2}}, {}, IoResult::done, 10, {10, 7, 6, 4}},
        {"EAGAIN after a short write, then room",
         {{6}, {-1, EWOULDBLOCK}},
         {{1}},
         IoResult::done,
         10,
         {10, 4, 4}},
        {"EPIPE after a short write", {{4}, {-1, EPIPE}}, {}, IoResult::failed, 4, {10, 6}},
        {"EIO", {{-1, EIO}}, {}, IoResult::failed, 0, {10}},
        {"the wait fails", {{-1, EAGAIN}}, {{-1, EBADF}}, IoResult::failed, 0, {10}},
    };
    for (const Case& c : cases) {
        Script s{c.writes, c.polls, {}, {}};
        // No case expects 99, so a call that leaves the count unset is noticed even where 0 bytes
        // are expected.
        std::size_t written = 99;
        IoResult result;
        {
            Scripted scripted(s);
            // The number 7 needs no open descriptor: writes end in the script, and each case that
            // has to wait brings its own poll answers.
            result = write_fully(7, data, 50, &written);
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(written, c.written) << c.what;
        EXPECT_EQ(s.taken, data.substr(0, c.written)) << c.what << ": in order, nothing twice";
        EXPECT_EQ(s.asked, c.asked) << c.what;
        EXPECT_TRUE(s.writes.empty() && s.polls.empty()) << c.what << ": every answer was asked";
    }
}

// A stream endpoint on a socket pair: polls look at the real sockets, writes are scripted.
class PairEndpoint final : public StreamEndpoint {
  public:
    PairEndpoint(int fd, bool shared_output) : StreamEndpoint(fd, fd, shared_output) {}
};

// Both ends stay open for the whole case. Closing theirs would make a poll on ours report a
// hang-up instead of plain room to write.
struct SocketPair {
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours.reset(fds[0]);
            theirs.reset(fds[1]);
        }
    }
    Descriptor ours;
    Descriptor theirs;
};

// The returned count and the bytes taken part ways once the line is gone: with EPIPE after 4
// bytes, send returns 10 though only 4 were taken. Giving up for lack of hold time returns the
// true 4 and leaves the carrier up.
TEST(StreamEndpointSend, RetriesHoldsAndTakesAFailureAsTheLineGone) {
    struct Case {
        const char* what;
        std::deque<Answer> writes;
        int hold_ms;
        std::size_t returned;
        std::size_t taken;
        bool gone;
    };
    const Case cases[] = {
        {"EINTR, then it goes", {{-1, EINTR}}, 1000, 10, 10, false},
        {"EAGAIN, then room", {{-1, EAGAIN}, {-1, EAGAIN}}, 1000, 10, 10, false},
        {"short writes", {{3}, {1}, {2}}, 1000, 10, 10, false},
        {"held with no hold allowed: given up", {{4}, {-1, EAGAIN}}, 0, 4, 4, false},
        {"EPIPE: gone, everything counts as sent", {{4}, {-1, EPIPE}}, 1000, 10, 4, true},
        {"EIO: gone", {{-1, EIO}}, 1000, 10, 0, true},
        {"ECONNRESET: gone", {{-1, ECONNRESET}}, 1000, 10, 0, true},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        PairEndpoint endpoint(pair.ours.get(), false);
        // The poll script stays empty, so a wait after EAGAIN asks the real socket, which has room
        // because no write ever reaches it.
        Script s{c.writes, {}, {}, {}};
        std::size_t returned;
        {
            Scripted scripted(s);
            returned = endpoint.send(data, c.hold_ms, false, -1);
        }
        EXPECT_EQ(returned, c.returned) << c.what;
        EXPECT_EQ(s.taken, data.substr(0, c.taken)) << c.what;
        EXPECT_TRUE(s.writes.empty()) << c.what << ": every answer was asked";
        EXPECT_EQ(endpoint.carrier(), !c.gone) << c.what;
        EXPECT_EQ(endpoint.receive_descriptor() < 0, c.gone) << c.what;
        if (c.gone) {
            // A fresh script would accept everything, so only the empty asked list proves that
            // send returned 4 without trying a write.
            Script after;
            Scripted scripted(after);
            EXPECT_EQ(endpoint.send("more", 1000, false, -1), 4u) << c.what;
            EXPECT_TRUE(after.asked.empty()) << c.what << ": a line that is gone is not written";
        }
    }
}

// Pieces are at most 256 bytes. The first request is interrupted and repeated, then takes only
// 100, leaving 500; the next takes 256, and the last asks for the remaining 244.
TEST(StreamEndpointSend, ASharedDescriptorIsWrittenInPiecesItTakesAtOnce) {
    SocketPair pair;
    PairEndpoint endpoint(pair.ours.get(), true);
    const std::string text(600, 'x');
    Script s{{{-1, EINTR}, {100}}, {}, {}, {}};
    {
        Scripted scripted(s);
        EXPECT_EQ(endpoint.send(text, 1000, false, -1), 600u);
    }
    EXPECT_EQ(s.taken, text);
    EXPECT_EQ(s.asked, (std::vector<std::size_t>{256, 256, 256, 244}));
}

// The second check compares addresses: with no replacement alive, system_calls() hands out the
// real table itself, not an equal copy.
TEST(SystemCallsReplaced, PutsTheRealCallsBack) {
    Script s;
    {
        Scripted scripted(s);
        EXPECT_EQ(system_calls().write, scripted_write);
    }
    EXPECT_EQ(system_calls().write, real_system_calls().write);
    EXPECT_EQ(&system_calls(), &real_system_calls());
}

}  // namespace
}  // namespace brelon::platform
