// The seam under the programs: their reads, writes, waits (poll, ppoll), terminal controls
// (ioctl), clock readings and timers, file replacements, name lookups and the look for a syslog
// daemon go through one table of function pointers, so that a test can make them fail as the kernel
// does (EINTR, EAGAIN, short writes, EPIPE, a full disk), give a pty modem lines, make a name
// server silent, take syslog away, or run every wait on a clock it moves. The programs use the real
// calls and never change it.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace brelon::platform {

struct SystemCalls {
    ssize_t (*read)(int fd, void* buffer, std::size_t count);
    ssize_t (*write)(int fd, const void* data, std::size_t count);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
    // Without a signal mask: waits that need the finer timeout only.
    int (*ppoll)(pollfd* fds, nfds_t count, const timespec* timeout);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*clock_gettime)(clockid_t clock, timespec* time);
    // Opening files, and replacing one in one step: written under a new name, made durable,
    // renamed over the old.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*fchmod)(int fd, mode_t mode);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    // Name lookups, which may wait on a name server for as long as it takes.
    int (*getaddrinfo)(const char* host, const char* service, const addrinfo* hints,
                       addrinfo** found);
    // Local socket connections: whether a syslog daemon listens.
    int (*connect)(int fd, const sockaddr* address, socklen_t length);
    // Arming a timer descriptor: its deadline is on a clock that a test may move.
    int (*timerfd_settime)(int fd, int flags, const itimerspec* value, itimerspec* old);
};

// CLOCK_MONOTONIC in milliseconds, through the table.
int64_t monotonic_now_ms();
// CLOCK_REALTIME as a point in time, through the table.
std::chrono::system_clock::time_point wall_clock_now();

// The kernel's own calls.
const SystemCalls& real_system_calls();

// The calls in use: the real ones unless a SystemCallsReplaced lives.
const SystemCalls& system_calls();

// Puts `calls` in use while it lives (tests only). Made and destroyed while no other thread
// makes calls; they nest, destruction putting the previous table back.
class SystemCallsReplaced {
  public:
    explicit SystemCallsReplaced(const SystemCalls& calls);
    ~SystemCallsReplaced();
    SystemCallsReplaced(const SystemCallsReplaced&) = delete;
    SystemCallsReplaced& operator=(const SystemCallsReplaced&) = delete;

  private:
    const SystemCalls* previous_;
};

}  // namespace brelon::platform
