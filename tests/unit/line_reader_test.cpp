// The line reader on a real pipe: lines handed on whole however the bytes are split, CR LF and
// a last line without its end, a line over the bound told once and never kept, and reads that
// the kernel interrupts or finds nothing to read.
#include "bridge/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/system_calls.h"

namespace brelon::bridge {
namespace {

class Pipe {
  public:
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error("no pipe");
        }
        read_.reset(fds[0]);
        write_.reset(fds[1]);
    }
    int read_end() const { return read_.get(); }
    void write(std::string_view bytes) {
        ASSERT_EQ(platform::write_fully(write_.get(), bytes, 1000), platform::IoResult::done);
    }
    void close_write() { write_.reset(); }

  private:
    platform::Descriptor read_;
    platform::Descriptor write_;
};

struct Received {
    std::vector<std::string> lines;
    int overlong = 0;
    LineReader::Sink sink() {
        return {[this](std::string_view line) { lines.emplace_back(line); },
                [this] { ++overlong; }};
    }
};

TEST(LineReader, HandsOnWholeLinesHoweverTheBytesCome) {
    Pipe pipe;
    LineReader reader;
    Received received;
    const auto sink = received.sink();
    pipe.write("{\"a\": 1}\n{\"b\"");
    EXPECT_EQ(reader.read_from(pipe.read_end(), sink), LineReader::State::open);
    EXPECT_EQ(received.lines, std::vector<std::string>{"{\"a\": 1}"});
    pipe.write(": 2}\r\n\n\r\nlast");
    reader.read_from(pipe.read_end(), sink);
    // Nothing to read now: still open, nothing handed on.
    EXPECT_EQ(reader.read_from(pipe.read_end(), sink), LineReader::State::open);
    pipe.close_write();
    EXPECT_EQ(reader.read_from(pipe.read_end(), sink), LineReader::State::ended);
    EXPECT_EQ(received.lines, (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}", "last"}));
}

TEST(LineReader, ALineOverTheBoundIsToldOnceAndThrownAwayToItsEnd) {
    LineReader reader(10);
    Received received;
    const auto sink = received.sink();
    reader.take("0123456789\n0123", sink);  // exactly the bound is a line
    reader.take("456789A", sink);
    reader.take(std::string(100000, 'x'), sink);
    reader.take("yyy\nafter\n", sink);
    reader.take("0123456789AB", sink);
    reader.finish(sink);
    EXPECT_EQ(received.lines, (std::vector<std::string>{"0123456789", "after"}));
    EXPECT_EQ(received.overlong, 2);
}

TEST(LineReader, AnOverlongLineIsNotKeptWholeOnARealPipe) {
    Pipe pipe;
    LineReader reader;
    Received received;
    const auto sink = received.sink();
    const std::string chunk(4096, 'z');
    std::size_t written = 0;
    // More than the bound goes through the pipe in pieces, read as it comes.
    while (written < 3 * longest_line) {
        pipe.write(chunk);
        written += chunk.size();
        reader.read_from(pipe.read_end(), sink);
    }
    pipe.write("\n{\"ok\": 1}\n");
    while (received.lines.empty()) {
        reader.read_from(pipe.read_end(), sink);
    }
    EXPECT_EQ(received.overlong, 1);
    EXPECT_EQ(received.lines, std::vector<std::string>{"{\"ok\": 1}"});
}

// A read interrupted by a signal the first time it is tried.
int interruptions = 0;
ssize_t interrupted_read(int fd, void* buffer, std::size_t count) {
    if (interruptions > 0) {
        --interruptions;
        errno = EINTR;
        return -1;
    }
    return platform::real_system_calls().read(fd, buffer, count);
}

TEST(LineReader, AnInterruptedReadIsTriedAgain) {
    platform::SystemCalls calls = platform::real_system_calls();
    calls.read = interrupted_read;
    const platform::SystemCallsReplaced replaced(calls);
    Pipe pipe;
    LineReader reader;
    Received received;
    pipe.write("line\n");
    interruptions = 2;
    EXPECT_EQ(reader.read_from(pipe.read_end(), received.sink()), LineReader::State::open);
    EXPECT_EQ(received.lines, std::vector<std::string>{"line"});
}

}  // namespace
}  // namespace brelon::bridge
