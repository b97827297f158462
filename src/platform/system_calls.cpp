/*
 * Keeps one constant table of the kernel's calls and a pointer to the table in use, which
 * system_calls() follows anew each time. SystemCallsReplaced swaps that pointer, and both clock
 * readings go through it, so a replaced table moves them too.
 */
#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace brelon::platform {

namespace {

// The C library's ioctl is variadic, so its address does not fit the table's pointer type; this
// gives it three fixed arguments.
int real_ioctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

int real_open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int real_ppoll(pollfd* fds, nfds_t count, const timespec* timeout) {
    return ::ppoll(fds, count, timeout, nullptr);
}

// Filled by position: the order must stay that of the members of SystemCalls.
constexpr SystemCalls real_calls = {
    ::read,   ::write, ::poll,   real_ppoll,    real_ioctl, ::clock_gettime,  real_open,
    ::fchmod, ::fsync, ::rename, ::getaddrinfo, ::connect,  ::timerfd_settime};

const SystemCalls* calls_in_use = &real_calls;

}  // namespace

const SystemCalls& real_system_calls() {
    return real_calls;
}

const SystemCalls& system_calls() {
    return *calls_in_use;
}

int64_t monotonic_now_ms() {
    timespec ts{};
    system_calls().clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounded down: 2 s and 999999 ns give 2000.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::chrono::system_clock::time_point wall_clock_now() {
    timespec ts{};
    system_calls().clock_gettime(CLOCK_REALTIME, &ts);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

SystemCallsReplaced::SystemCallsReplaced(const SystemCalls& calls) : previous_(calls_in_use) {
    // Only the address is kept, so `calls` must outlive this object.
    calls_in_use = &calls;
}

SystemCallsReplaced::~SystemCallsReplaced() {
    calls_in_use = previous_;
}

}  // namespace brelon::platform
