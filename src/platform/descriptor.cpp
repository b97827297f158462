/*
 * Owns file descriptors and moves bytes through them. Reads and writes start again when a signal
 * interrupts them, while the two waits let an interruption end them. Reads, writes and polls go
 * through system_calls(), but closing calls ::close directly. Both waits build a
 * PolledDescriptors, a packed poll() array without the negative entries; one asks only whether
 * something is ready, the other carries each answer back to the caller's position.
 */
#include "platform/descriptor.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <array>

#include "platform/system_calls.h"

namespace brelon::platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        // release() empties `other` before reset() closes the old descriptor here, so the moved
        // one never has two owners.
        reset(other.release());
    }
    return *this;
}

int Descriptor::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Descriptor::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

IoResult write_fully(int fd, std::string_view data, int wait_ms, std::size_t* written) {
    const SystemCalls& calls = system_calls();
    std::size_t done = 0;
    IoResult result = IoResult::done;
    while (done < data.size()) {
        // Each try starts after what has gone out: if 600 of 1000 bytes were taken, the next asks
        // for 400 from offset 600.
        ssize_t n = calls.write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int ready = calls.poll(&p, 1, wait_ms);
            // poll() also returns for an error or hang-up alone; without POLLOUT that ends as
            // failed instead of looping. Each new wait, also after EINTR, gets the full wait_ms
            // again.
            if (ready > 0 && (p.revents & POLLOUT)) {
                continue;
            }
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            result = (ready == 0) ? IoResult::would_block : IoResult::failed;
            break;
        }
        result = IoResult::failed;
        break;
    }
    if (written != nullptr) {
        *written = done;
    }
    return result;
}

ssize_t read_some(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = system_calls().read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

namespace {

// The valid ones of `fds` (at most max_waited_descriptors) as poll() takes them, each with its
// index in `fds`.
struct PolledDescriptors {
    std::array<pollfd, max_waited_descriptors> entries{};
    std::array<std::size_t, max_waited_descriptors> index{};
    nfds_t count = 0;

    explicit PolledDescriptors(std::span<const int> fds) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // With {-1, 7, 9}, entries hold 7 and 9, index holds 1 and 2, and count is 2.
            if (fds[i] >= 0 && count < entries.size()) {
                index[count] = i;
                entries[count++] = pollfd{fds[i], POLLIN, 0};
            }
        }
    }
    int poll(int timeout_ms) {
        return system_calls().poll(count > 0 ? entries.data() : nullptr, count, timeout_ms);
    }
};

}  // namespace

bool wait_readable(std::span<const int> fds, int timeout_ms) {
    return PolledDescriptors(fds).poll(timeout_ms) > 0;
}

void wait_readable_each(std::span<const int> fds, int timeout_ms, std::span<bool> readable) {
    // Cleared before the wait, so that the early return below leaves false everywhere; `readable`
    // must be at least as long as `fds`.
    std::fill(readable.begin(), readable.begin() + static_cast<std::ptrdiff_t>(fds.size()), false);
    PolledDescriptors polled(fds);
    if (polled.poll(timeout_ms) <= 0) {
        return;  // the time ran out, or EINTR: nothing is reported ready
    }
    for (nfds_t n = 0; n < polled.count; ++n) {
        // Any event counts, since poll() reports POLLHUP, POLLERR and POLLNVAL unasked.
        readable[polled.index[n]] = polled.entries[n].revents != 0;
    }
}

}  // namespace brelon::platform
