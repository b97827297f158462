/*
 * Compares each event with the one last kept for its sensor. A repeat leaves the kept time alone,
 * so equal events at 0, 4 and 7 s are new, repeated and new.
 */
#include "bridge/repeat_filter.h"

namespace brelon::bridge {

namespace {

constexpr std::chrono::seconds repeat_window{5};

}  // namespace

bool RepeatFilter::repeated(const SensorEvent& event) {
    const auto found = last_.find(event.sensor);
    if (found != last_.end() && found->second.key == event.repeat_key) {
        const auto apart = event.time - found->second.time;
        if (apart <= repeat_window && apart >= -repeat_window) {
            return true;
        }
    }
    last_[event.sensor] = Last{event.repeat_key, event.time};
    return false;
}

}  // namespace brelon::bridge
