/*
 * Cuts a byte stream into lines, whatever the sizes of the reads. An unfinished line waits in
 * pending_ between calls; once it grows too long, discarding_ drops its bytes up to the next line
 * end.
 */
#include "bridge/line_reader.h"

#include <cerrno>
#include <span>

#include "platform/descriptor.h"

namespace brelon::bridge {

namespace {

constexpr std::size_t read_size = 16 * 1024;

void hand_on(std::string_view line, const LineReader::Sink& sink) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // Blank lines are dropped without a word to the sink.
    if (!line.empty()) {
        sink.line(line);
    }
}

}  // namespace

LineReader::State LineReader::read_from(int fd, const Sink& sink) {
    char buffer[read_size];
    const ssize_t count = platform::read_some(fd, std::span<char>(buffer, sizeof buffer));
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return State::open;
    }
    if (count <= 0) {
        finish(sink);
        return State::ended;
    }
    take(std::string_view(buffer, static_cast<std::size_t>(count)), sink);
    return State::open;
}

void LineReader::take(std::string_view bytes, const Sink& sink) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Checked before appending, so pending_ never exceeds the limit: with 65000 bytes waiting,
        // a piece of 600 passes 65536 and the line is told as overlong once.
        if (!discarding_ && pending_.size() + piece.size() > longest_) {
            discarding_ = true;
            pending_.clear();
            sink.overlong();
        }
        if (!discarding_) {
            pending_.append(piece);
        }
        if (end == std::string_view::npos) {
            return;
        }
        if (!discarding_) {
            hand_on(pending_, sink);
        }
        // Both are reset at each line end, so the line after an overlong one is read normally.
        pending_.clear();
        discarding_ = false;
        bytes.remove_prefix(end + 1);
    }
}

void LineReader::finish(const Sink& sink) {
    if (!discarding_) {
        hand_on(pending_, sink);
    }
    pending_.clear();
    discarding_ = false;
}

}  // namespace brelon::bridge
