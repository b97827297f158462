// A clock set to one moment of the wall clock, with local time an offset from UTC that may
// change once (as clocks go forward or back): for the bridge, whose answers count on when
// readings were taken. It moves only when the test moves it.
#pragma once

#include <chrono>
#include <optional>

#include "platform/clock.h"

namespace brelon::testing {

class SetWallClock final : public platform::Clock {
  public:
    SetWallClock(std::chrono::sys_seconds now, std::chrono::minutes local_offset)
        : now_(now), offset_(local_offset) {}

    platform::ClockReading now() const override;
    std::chrono::seconds local_offset_at(std::chrono::system_clock::time_point when) const override;
    int64_t monotonic_ms() const override { return moved_ms_; }
    std::chrono::system_clock::time_point wall_now() const override { return now_; }
    void wait_for_input(std::span<const int>, int milliseconds) override;

    void advance(std::chrono::seconds by);
    // From `from` on, local time is `offset` from UTC.
    void change_offset(std::chrono::sys_seconds from, std::chrono::minutes offset) {
        change_from_ = from;
        changed_offset_ = offset;
    }
    std::chrono::sys_seconds wall() const { return now_; }

  private:
    std::chrono::sys_seconds now_;
    std::chrono::minutes offset_;
    std::optional<std::chrono::sys_seconds> change_from_;
    std::chrono::minutes changed_offset_{0};
    int64_t moved_ms_ = 0;
};

// The UTC moment of a local date and time at `local_offset` from UTC.
std::chrono::sys_seconds local_moment(int year, int month, int day, int hour, int minute,
                                      int second, std::chrono::minutes local_offset);

}  // namespace brelon::testing
