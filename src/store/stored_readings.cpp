#include "store/stored_readings.h"

namespace brelon::store {

bool is_fresh(std::chrono::system_clock::time_point taken,
              std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
    if (max_age <= std::chrono::seconds::zero() || taken > now) {
        return false;
    }
    // In floating seconds: the age of readings taken centuries ago, or a huge maximum age,
    // would overflow the clock's nanoseconds.
    using Seconds = std::chrono::duration<double>;
    const Seconds age = Seconds(now.time_since_epoch()) - Seconds(taken.time_since_epoch());
    return age < Seconds(max_age);
}

}  // namespace brelon::store
