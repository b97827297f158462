// The readings of the last hours in memory, by quantity and in time order: what every answer
// is computed from, so that an answer never waits for the database.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "bridge/reading.h"

namespace brelon::bridge {

struct Sample {
    Seconds time{};
    double value = 0;
    std::optional<double> direction_deg;
};

class RecentReadings {
  public:
    // Keeps each quantity's samples no older than `span` before its newest one.
    explicit RecentReadings(std::chrono::seconds span);

    // A sample at a time already kept takes that place: rain adds to what fell then, any other
    // quantity's value is replaced (of equal times the one received last is the latest).
    void add(Quantity quantity, const Sample& sample);

    std::optional<Sample> latest(Quantity quantity) const;
    std::optional<Sample> oldest(Quantity quantity) const;
    // The sample nearest `at`, if one lies within `within` of it.
    std::optional<Sample> nearest(Quantity quantity, Seconds at, std::chrono::seconds within) const;
    // The highest or lowest sample from `from` on; of equal values the first reached.
    std::optional<Sample> highest(Quantity quantity, Seconds from) const;
    std::optional<Sample> lowest(Quantity quantity, Seconds from) const;
    // The sum of the values of the samples after `after`.
    double sum_after(Quantity quantity, Seconds after) const;

    std::size_t size() const;

  private:
    using Samples = std::deque<Sample>;
    const Samples& of(Quantity quantity) const;
    Samples& of(Quantity quantity);
    std::optional<Sample> extreme(Quantity quantity, Seconds from, bool highest) const;

    std::chrono::seconds span_;
    std::array<Samples, std::size(all_quantities)> samples_;
};

// Whether readings of the quantity at one time add up (rain fallen) rather than replace.
bool adds_up(Quantity quantity);

}  // namespace brelon::bridge
