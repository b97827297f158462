// A watch on a terminal device's modem lines, so that a wait elsewhere wakes when the carrier
// drops instead of looking at the line every so often.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/descriptor.h"

namespace brelon::platform {

// A thread sleeps in the kernel's wait for a change of DCD (TIOCMIWAIT, through the system-call
// seam) and makes descriptor() readable at each change. A driver without that wait (a pty
// answers ENOTTY) is found at the first try: the watch then ends, makes the descriptor readable
// once and says it is unavailable, and the line's carrier must be looked at instead.
class ModemLineWatch {
  public:
    // `line_fd` stays open while the watch lives.
    explicit ModemLineWatch(int line_fd);
    // Ends the thread with a signal that cuts its wait short.
    ~ModemLineWatch();
    ModemLineWatch(const ModemLineWatch&) = delete;
    ModemLineWatch& operator=(const ModemLineWatch&) = delete;

    // Readable after a change of the modem lines (or the watch's end) not yet taken.
    int descriptor() const { return wake_.get(); }
    // True once the watch has ended without the kernel's wait (or the wait failed later, as on a
    // device that went away): from then on only looking at the line finds a drop.
    bool unavailable() const { return ended_.load(); }
    // True when a change came since the last call; takes it, leaving the descriptor unreadable.
    bool take_change();

  private:
    void watch();
    void tell_change();

    int line_fd_;
    Descriptor wake_;  // an eventfd
    std::atomic<uint64_t> changes_{0};
    uint64_t changes_taken_ = 0;
    std::atomic<bool> ended_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace brelon::platform
