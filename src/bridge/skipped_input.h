// What the bridge skipped of its sources' input: counted by reason, and told to the log at most
// once a minute for each reason, so that a source sending nothing but rubbish cannot flood it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "bridge/sensor_event.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace brelon::bridge {

class SkippedInput {
  public:
    SkippedInput(platform::Log& log, const platform::Clock& clock) : log_(log), clock_(clock) {}

    void skip(const Skip& skip);
    long count(SkipReason reason) const { return reasons_[index(reason)].total; }

  private:
    struct Counts {
        long total = 0;
        long since_logged = 0;  // skipped without a log line of their own
        std::optional<int64_t> logged_ms;
    };
    static std::size_t index(SkipReason reason) { return static_cast<std::size_t>(reason); }

    platform::Log& log_;
    const platform::Clock& clock_;
    std::array<Counts, skip_reason_count> reasons_{};
};

}  // namespace brelon::bridge
