/*
 * Plays the bridge's poll loop for one source in the calling thread: each round tests the
 * condition, then the real-time limit, then the source's deadline, and only then waits on the
 * descriptor.
 */
#include "support/bridge_sources.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace brelon::testing {

bool drive_source(bridge::Source& source, const platform::Clock& clock,
                  const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        const auto deadline = source.deadline_ms();
        // A due deadline goes before input, and the continue leads back through done() and
        // give_up, so a deadline that stays due cannot outlast the timeout.
        if (deadline && clock.monotonic_ms() >= *deadline) {
            source.on_deadline();
            continue;
        }
        const int fd = source.descriptor();
        pollfd polled{fd, static_cast<short>(POLLIN | (source.wants_write() ? POLLOUT : 0)), 0};
        // With a negative descriptor poll gets no entries and merely sleeps 10 ms before the next
        // round.
        if (::poll(&polled, fd >= 0 ? 1 : 0, 10) > 0) {
            source.on_ready();
        }
    }
    return true;
}

std::unique_ptr<bridge::Source> open_named_source(const std::string& name, bridge::Intake& intake,
                                                  platform::Log& log,
                                                  const platform::Clock& clock) {
    auto named = bridge::parse_source_name(name);
    if (auto* why = std::get_if<std::string>(&named)) {
        ADD_FAILURE() << *why;
        return nullptr;
    }
    return bridge::open_source(std::get<bridge::SourceName>(named), intake, log, clock);
}

}  // namespace brelon::testing
