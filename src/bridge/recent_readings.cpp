/*
 * Keeps one deque of samples for each quantity, sorted by time and with no time in it twice. add
 * upholds that order and drops what has fallen out of the span; the queries rely on it, reading an
 * end directly or finding their place by binary search. Samples are returned as copies, so a
 * result stays valid when later adds remove the original.
 */
#include "bridge/recent_readings.h"

#include <algorithm>

namespace brelon::bridge {

namespace {

bool earlier(const Sample& sample, Seconds time) {
    return sample.time < time;
}

}  // namespace

bool adds_up(Quantity quantity) {
    return quantity == Quantity::rain;
}

RecentReadings::RecentReadings(std::chrono::seconds span) : span_(span) {}

const RecentReadings::Samples& RecentReadings::of(Quantity quantity) const {
    // The enum's value is the index, which holds only while its enumerators count up from zero and
    // all_quantities, which sizes the array, lists every one of them.
    return samples_[static_cast<std::size_t>(quantity)];
}

RecentReadings::Samples& RecentReadings::of(Quantity quantity) {
    return samples_[static_cast<std::size_t>(quantity)];
}

void RecentReadings::add(Quantity quantity, const Sample& sample) {
    Samples& samples = of(quantity);
    // With a span of one hour and the newest sample at 12:00, one from 10:59 is refused and one
    // from 11:00 is still taken.
    if (!samples.empty() && sample.time < samples.back().time - span_) {
        return;  // older than anything kept
    }
    // Readings come in time order almost always: look from the back.
    auto place = samples.end();
    while (place != samples.begin() && std::prev(place)->time > sample.time) {
        --place;
    }
    if (place != samples.begin() && std::prev(place)->time == sample.time) {
        Sample& kept = *std::prev(place);
        // Rain of 0.3 and then 0.2 at the same second is kept as 0.5, while a temperature of 20.1
        // and then 20.3 is kept as 20.3.
        kept.value = adds_up(quantity) ? kept.value + sample.value : sample.value;
        kept.direction_deg = sample.direction_deg;
        return;
    }
    samples.insert(place, sample);
    // Taken after the insertion, because the new sample may itself be the newest and move the
    // limit forward. The loop needs no check for an empty deque: the newest sample is never older
    // than the limit.
    const Seconds keep_from = samples.back().time - span_;
    while (samples.front().time < keep_from) {
        samples.pop_front();
    }
}

std::optional<Sample> RecentReadings::latest(Quantity quantity) const {
    const Samples& samples = of(quantity);
    return samples.empty() ? std::nullopt : std::optional<Sample>(samples.back());
}

std::optional<Sample> RecentReadings::oldest(Quantity quantity) const {
    const Samples& samples = of(quantity);
    return samples.empty() ? std::nullopt : std::optional<Sample>(samples.front());
}

std::optional<Sample> RecentReadings::nearest(Quantity quantity, Seconds at,
                                              std::chrono::seconds within) const {
    const Samples& samples = of(quantity);
    const auto after = std::lower_bound(samples.begin(), samples.end(), at, earlier);
    auto distance = [&](const Sample& sample) {
        return sample.time > at ? sample.time - at : at - sample.time;
    };
    std::optional<Sample> best;
    if (after != samples.end()) {
        best = *after;
    }
    // Only the neighbours on either side of the time can be nearest. On a tie the later one stays:
    // for 12:00, samples at 11:58 and 12:02 give the one at 12:02.
    if (after != samples.begin() && (!best || distance(*std::prev(after)) < distance(*best))) {
        best = *std::prev(after);
    }
    if (!best || distance(*best) > within) {
        return std::nullopt;
    }
    return best;
}

std::optional<Sample> RecentReadings::extreme(Quantity quantity, Seconds from, bool highest) const {
    const Samples& samples = of(quantity);
    std::optional<Sample> best;
    for (auto it = std::lower_bound(samples.begin(), samples.end(), from, earlier);
         it != samples.end(); ++it) {
        if (!best || (highest ? it->value > best->value : it->value < best->value)) {
            best = *it;
        }
    }
    return best;
}

std::optional<Sample> RecentReadings::highest(Quantity quantity, Seconds from) const {
    return extreme(quantity, from, true);
}

std::optional<Sample> RecentReadings::lowest(Quantity quantity, Seconds from) const {
    return extreme(quantity, from, false);
}

double RecentReadings::sum_after(Quantity quantity, Seconds after) const {
    const Samples& samples = of(quantity);
    double sum = 0;
    // A sample exactly at the start is left out, so two periods that meet at 12:00 do not both
    // count the rain stamped 12:00.
    auto it =
        std::upper_bound(samples.begin(), samples.end(), after,
                         [](Seconds time, const Sample& sample) { return time < sample.time; });
    for (; it != samples.end(); ++it) {
        sum += it->value;
    }
    return sum;
}

std::size_t RecentReadings::size() const {
    std::size_t count = 0;
    for (const Samples& samples : samples_) {
        count += samples.size();
    }
    return count;
}

}  // namespace brelon::bridge
