/*
 * Gives code under test a wall clock whose time passes without real waiting. One stored UTC moment
 * is the base: local readings add the offset in force at that moment, and a separate millisecond
 * count serves as monotonic time. Waiting and advancing move both.
 */
#include "support/wall_clock.h"

namespace brelon::testing {

// The moment of the change already has the new offset; one second earlier still has the old one.
std::chrono::seconds SetWallClock::local_offset_at(
    std::chrono::system_clock::time_point when) const {
    return change_from_ && when >= *change_from_ ? changed_offset_ : offset_;
}

platform::ClockReading SetWallClock::now() const {
    // The offset is added before the date is split off, so the day can change too: 23:30 UTC at
    // +60 minutes reads as 00:30 the next day, 1800 seconds after midnight.
    const std::chrono::sys_seconds local = now_ + local_offset_at(now_);
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{local - day};
    platform::ClockReading reading;
    reading.year = static_cast<int>(date.year());
    reading.month = static_cast<int>(static_cast<unsigned>(date.month()));
    reading.day = static_cast<int>(static_cast<unsigned>(date.day()));
    reading.hour = static_cast<int>(time.hours().count());
    reading.minute = static_cast<int>(time.minutes().count());
    reading.second = static_cast<int>(time.seconds().count());
    reading.seconds_since_midnight = reading.hour * 3600.0 + reading.minute * 60.0 + reading.second;
    return reading;
}

// Returns at once, as if the whole wait had passed with no input; the descriptors are not looked
// at.
void SetWallClock::wait_for_input(std::span<const int>, int milliseconds) {
    moved_ms_ += milliseconds;
    now_ += std::chrono::seconds(milliseconds / 1000);
}

void SetWallClock::advance(std::chrono::seconds by) {
    now_ += by;
    moved_ms_ += by.count() * 1000;
}

// The reverse of now(): the offset is taken away, so 00:30 on 1 July at +120 minutes is 22:30 UTC
// on 30 June.
std::chrono::sys_seconds local_moment(int year, int month, int day, int hour, int minute,
                                      int second, std::chrono::minutes local_offset) {
    const std::chrono::sys_days date{std::chrono::year(year) /
                                     std::chrono::month(static_cast<unsigned>(month)) /
                                     std::chrono::day(static_cast<unsigned>(day))};
    return date + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) - local_offset;
}

}  // namespace brelon::testing
