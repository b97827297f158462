// A move-only owner of a file descriptor, and the plain reads, writes and waits on one: a write
// that goes on past EINTR and short writes, a read past EINTR, a wait for input.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <span>
#include <string_view>

namespace brelon::platform {

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes the descriptor (never retried: Linux releases it even when close fails).
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

enum class IoResult { done, would_block, failed };

// Writes as much of `data` as the descriptor takes, retrying EINTR and short writes.
// On a non-blocking descriptor it waits up to `wait_ms` milliseconds for room each time the
// descriptor is full, then gives up with would_block. `written` tells how much went out.
IoResult write_fully(int fd, std::string_view data, int wait_ms, std::size_t* written = nullptr);

// Reads what is there (at most buffer.size() bytes), retrying EINTR. Returns the count,
// 0 at end of file, or -1 with errno set (EAGAIN when nothing is waiting on a non-blocking fd).
ssize_t read_some(int fd, std::span<char> buffer);

inline constexpr std::size_t max_waited_descriptors = 6;

// Waits up to `timeout_ms` (negative: for ever) until one of `fds` is readable or hung up;
// entries of -1 are skipped, and only the first max_waited_descriptors others are waited on.
// Returns true when one is; EINTR counts as a timeout.
bool wait_readable(std::span<const int> fds, int timeout_ms);
// Waits as wait_readable does in one poll(), and sets `readable[i]` (as long as `fds`) to
// whether fds[i] was readable or hung up when it returned.
void wait_readable_each(std::span<const int> fds, int timeout_ms, std::span<bool> readable);

}  // namespace brelon::platform
