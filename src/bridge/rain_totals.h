// Sensors count rain as a running total; the bridge keeps what fell between two readings. A
// total that runs backwards is a new counter (a battery change, weewx's midnight): its first
// reading, like a sensor's very first, gives nothing.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace brelon::bridge {

class RainTotals {
  public:
    struct Step {
        std::optional<double> fallen_mm;  // nullopt for a counter's first reading
        bool restarted = false;           // the total ran backwards
    };
    Step take(const std::string& sensor, double total_mm);

  private:
    std::map<std::string, double> totals_;
};

}  // namespace brelon::bridge
