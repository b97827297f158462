/*
 * Turns each sensor's running rain total into the rain since its previous reading: 10.0 then 10.5
 * gives 0.5, and 0.2 after that gives only a restart.
 */
#include "bridge/rain_totals.h"

namespace brelon::bridge {

RainTotals::Step RainTotals::take(const std::string& sensor, double total_mm) {
    const auto [found, first] = totals_.try_emplace(sensor, total_mm);
    if (first) {
        return {};
    }
    const double before = found->second;
    found->second = total_mm;
    if (total_mm < before) {
        return {std::nullopt, true};
    }
    return {total_mm - before, false};
}

}  // namespace brelon::bridge
