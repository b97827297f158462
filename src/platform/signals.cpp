#include "platform/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace brelon::platform {

void check_end_request(EndRequest& request) {
    if (request.requested()) {
        throw EndRequested();
    }
}

SignalWatch::SignalWatch() {
    for (int ignored : {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU, SIGPIPE}) {
        std::signal(ignored, SIG_IGN);
    }
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGHUP);
    sigaddset(&ending, SIGTERM);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    fd_.reset(::signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC));
}

bool SignalWatch::requested() {
    if (!requested_ && fd_.valid()) {
        signalfd_siginfo info;
        requested_ = ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    }
    return requested_;
}

}  // namespace brelon::platform
