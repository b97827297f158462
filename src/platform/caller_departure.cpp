#include "platform/caller_departure.h"

#include <poll.h>
#include <sys/epoll.h>

#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

// A line with modem lines is asked for DCD this often while it is held aside.
constexpr int carrier_asked_every_ms = 250;

// True when `fd` shows its other side gone; bytes waiting on it do not count.
bool hung_up(int fd) {
    pollfd line{fd, POLLRDHUP, 0};
    return system_calls().poll(&line, 1, 0) > 0 &&
           (line.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

CallerDeparture::CallerDeparture(EndRequest& program_end, Endpoint& caller)
    : program_end_(program_end), caller_(caller), either_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!either_.valid()) {
        return;  // the program's own descriptor stands in; the caller is looked at after waits
    }
    epoll_event end{};
    end.events = EPOLLIN;
    end.data.fd = program_end.descriptor();
    epoll_event line{};
    // Not EPOLLIN: the caller's keys must not wake a wait that leaves them unread.
    line.events = EPOLLRDHUP;
    line.data.fd = caller.hang_up_descriptor();
    // A descriptor epoll cannot watch (a regular file, /dev/null) never hangs up.
    if (end.data.fd >= 0) {
        program_end_watched_ = ::epoll_ctl(either_.get(), EPOLL_CTL_ADD, end.data.fd, &end) == 0 &&
                               program_end.descriptor_tells();
    }
    if (line.data.fd >= 0) {
        hang_up_watched_ = ::epoll_ctl(either_.get(), EPOLL_CTL_ADD, line.data.fd, &line) == 0;
    }
}

bool CallerDeparture::requested() {
    return program_end_.requested() || caller_left();
}

int CallerDeparture::descriptor() const {
    return either_.valid() ? either_.get() : program_end_.descriptor();
}

bool CallerDeparture::caller_left() {
    if (!left_) {
        const int fd = caller_.hang_up_descriptor();
        left_ = caller_.peer_gone() || (fd >= 0 && hung_up(fd)) ||
                (caller_.carrier_needs_asking() && !caller_.carrier());
    }
    return left_;
}

bool CallerDeparture::descriptor_tells() const {
    return program_end_watched_ && departure_wakes();
}

bool CallerDeparture::departure_wakes() const {
    return hang_up_watched_ && !caller_.carrier_needs_asking();
}

int CallerDeparture::carrier_check_ms() const {
    return caller_.carrier_needs_asking() ? carrier_asked_every_ms : 0;
}

}  // namespace brelon::platform
