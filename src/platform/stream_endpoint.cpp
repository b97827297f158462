#include "platform/stream_endpoint.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/descriptor.h"
#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

constexpr int hold_check_ms = 100;
// A descriptor shared with others stays blocking; it is written in pieces that a pipe or a
// terminal reporting room is known to take without blocking.
constexpr std::size_t shared_piece = 256;

timespec microseconds(int wait_us) {
    wait_us = std::max(wait_us, 0);
    return timespec{wait_us / 1000000, static_cast<long>(wait_us % 1000000) * 1000L};
}

bool does_not_block(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

bool writable_now(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return system_calls().poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

}  // namespace

void pause_microseconds(int wait_us, int wake_fd) {
    pollfd p{wake_fd, POLLIN, 0};
    timespec ts = microseconds(wait_us);
    system_calls().ppoll(wake_fd >= 0 ? &p : nullptr, wake_fd >= 0 ? 1 : 0, &ts);
}

StreamEndpoint::StreamEndpoint(int in_fd, int out_fd, bool shared_output)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      shared_output_(shared_output),
      in_nonblocking_(does_not_block(in_fd)) {}

std::size_t StreamEndpoint::receive(std::span<char> buffer, int wait_us, int wake_fd) {
    if (gone_) {
        pause_microseconds(wait_us, wake_fd);
        return 0;
    }
    // A look without a wait on a descriptor that does not block is the read alone: it says
    // whether anything is there, and whether the other side is gone, as poll() would.
    if (wait_us > 0 || !in_nonblocking_) {
        pollfd fds[2] = {{in_fd_, POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
        timespec ts = microseconds(wait_us);
        int ready = system_calls().ppoll(fds, wake_fd >= 0 ? 2 : 1, &ts);
        if (ready <= 0 || fds[0].revents == 0) {
            return 0;
        }
    }
    ssize_t n = read_some(in_fd_, buffer);
    if (n > 0) {
        return static_cast<std::size_t>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    gone_ = true;  // end of file, EIO from a closed pty master, ECONNRESET
    return 0;
}

std::size_t StreamEndpoint::send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                                 int wake_fd) {
    std::size_t done = 0;
    std::optional<int64_t> held_since_ms;
    while (done < bytes.size() && !gone_) {
        if (const std::size_t taken = write_now(bytes.substr(done)); taken > 0) {
            done += taken;
            held_since_ms.reset();
            continue;
        }
        if (gone_) {
            break;
        }
        // Held by flow control or a full buffer.
        if (!other_side_open() || (give_up_without_carrier && !carrier())) {
            return done;
        }
        const int64_t now_ms = monotonic_now_ms();
        if (!held_since_ms) {
            held_since_ms = now_ms;
        }
        const int64_t held_ms = now_ms - *held_since_ms;
        if (held_ms >= hold_ms ||
            !wait_for_room(static_cast<int>(std::min<int64_t>(hold_check_ms, hold_ms - held_ms)),
                           wake_fd)) {
            return done;
        }
    }
    // On a line that is gone everything vanishes.
    return gone_ ? bytes.size() : done;
}

std::size_t StreamEndpoint::write_now(std::string_view rest) {
    const SystemCalls& calls = system_calls();
    for (;;) {
        ssize_t n = -1;
        errno = EAGAIN;
        if (!shared_output_) {
            n = calls.write(out_fd_, rest.data(), rest.size());
        } else if (writable_now(out_fd_)) {
            n = calls.write(out_fd_, rest.data(), std::min(rest.size(), shared_piece));
        }
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone_ = true;  // EPIPE, EIO, ECONNRESET
        }
        return 0;
    }
}

bool StreamEndpoint::wait_for_room(int wait_ms, int wake_fd) {
    pollfd p[2] = {{out_fd_, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    if (system_calls().poll(p, 2, wait_ms) > 0) {
        if (p[0].revents & (POLLHUP | POLLERR)) {
            gone_ = true;
        } else if (p[1].revents & POLLIN) {
            return false;  // the program is asked to end: nothing may hold it
        }
    }
    return true;
}

bool StreamEndpoint::other_side_open() {
    if (gone_) {
        return false;
    }
    pollfd p{in_fd_, POLLRDHUP, 0};
    if (system_calls().poll(&p, 1, 0) > 0 &&
        (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) {
        // Whatever is still buffered can be read; the next read finds the end and marks it.
        return false;
    }
    return true;
}

}  // namespace brelon::platform
