/*
 * Turns the ending signals into a readable descriptor by blocking them and leaving them pending.
 * wait_for_event polls that descriptor beside the caller's own and throws EndRequested from the
 * top of its loop. Threads started after SignalWatch inherit its mask; an earlier one could still
 * take SIGTERM's default action.
 */
#include "platform/signals.h"

#include <poll.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>

#include "platform/system_calls.h"

namespace brelon::platform {

void check_end_request(EndRequest& request) {
    if (request.requested()) {
        throw EndRequested();
    }
}

int wait_for_event(int fd, short events, int64_t deadline_ms, EndRequest* end_request) {
    // poll() skips a negative descriptor, so -1 leaves only `fd` watched.
    pollfd waits[2] = {{fd, events, 0},
                       {end_request != nullptr ? end_request->descriptor() : -1, POLLIN, 0}};
    for (;;) {
        if (end_request != nullptr) {
            check_end_request(*end_request);
        }
        const int64_t left_ms = deadline_ms - monotonic_now_ms();
        if (left_ms <= 0) {
            return ETIMEDOUT;
        }
        const int ready = system_calls().poll(waits, 2, static_cast<int>(left_ms));
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
        // An end request alone, a timeout or EINTR goes round again, where the top throws, returns
        // ETIMEDOUT or polls for the time left.
        if (ready > 0 && waits[0].revents != 0) {
            return 0;
        }
    }
}

SignalWatch::SignalWatch(Interrupt interrupt) {
    const bool interrupt_ends = interrupt == Interrupt::ends;
    for (int ignored : {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU, SIGPIPE}) {
        if (!(ignored == SIGINT && interrupt_ends)) {
            std::signal(ignored, SIG_IGN);
        }
    }
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGHUP);
    sigaddset(&ending, SIGTERM);
    if (interrupt_ends) {
        sigaddset(&ending, SIGINT);
    }
    // Blocked before the descriptor is made, so that a signal coming between the two stays pending
    // and is still seen there.
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    fd_.reset(::signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC));
}

bool SignalWatch::requested() {
    if (!requested_ && fd_.valid()) {
        // Looked at, not read: reading would take the pending signal and the descriptor would
        // stop being readable, so later waits on it would no longer end at once.
        pollfd p{fd_.get(), POLLIN, 0};
        requested_ = system_calls().poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }
    return requested_;
}

}  // namespace brelon::platform
