#include "platform/modem_line_watch.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>

#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

// Sent to the watching thread to cut its wait short; its handler does nothing, and is installed
// without SA_RESTART so that the wait returns EINTR.
int watch_end_signal() {
    return SIGRTMIN + 2;
}

void on_watch_end(int) {}

void install_watch_end_handler() {
    struct sigaction action {};
    action.sa_handler = on_watch_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(watch_end_signal(), &action, nullptr);
}

}  // namespace

ModemLineWatch::ModemLineWatch(int line_fd)
    : line_fd_(line_fd), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wake_.valid()) {
        ended_ = true;
        finished_ = true;
        return;
    }
    install_watch_end_handler();
    thread_ = std::thread([this] { watch(); });
}

ModemLineWatch::~ModemLineWatch() {
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    // The signal may come just before the thread enters its wait: it is sent again until the
    // thread has gone.
    while (!finished_) {
        ::pthread_kill(thread_.native_handle(), watch_end_signal());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
}

void ModemLineWatch::watch() {
    sigset_t only_the_end;
    sigfillset(&only_the_end);
    sigdelset(&only_the_end, watch_end_signal());
    ::pthread_sigmask(SIG_SETMASK, &only_the_end, nullptr);
    const auto dcd = reinterpret_cast<void*>(static_cast<uintptr_t>(TIOCM_CD));
    while (!stopping_) {
        // The kernel's wait sees only changes after it began: a carrier that dropped since the
        // last one is told before the thread waits again.
        int status = 0;
        if (system_calls().ioctl(line_fd_, TIOCMGET, &status) == 0 && (status & TIOCM_CAR) == 0) {
            tell_change();
        }
        const int result = system_calls().ioctl(line_fd_, TIOCMIWAIT, dcd);
        if (result != 0 && errno == EINTR) {
            continue;
        }
        if (result != 0) {
            ended_ = true;
        }
        tell_change();
        if (result != 0) {
            break;
        }
    }
    finished_ = true;
}

void ModemLineWatch::tell_change() {
    // Counted after the descriptor is made readable: a change taken has always emptied the
    // descriptor of its wake, which would otherwise stay readable with nothing to take.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = system_calls().write(wake_.get(), &one, sizeof one);
    changes_ += 1;
}

bool ModemLineWatch::take_change() {
    const uint64_t seen = changes_.load();
    if (seen == changes_taken_) {
        return false;
    }
    changes_taken_ = seen;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t ignored = system_calls().read(wake_.get(), &count, sizeof count);
    return true;
}

}  // namespace brelon::platform
