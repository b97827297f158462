// rtl_433 decodes each transmission two or three times over: the same sensor with the same
// values within a few seconds is one reading.
#pragma once

#include <map>
#include <string>

#include "bridge/sensor_event.h"

namespace brelon::bridge {

class RepeatFilter {
  public:
    // Whether `event` repeats the sensor's last transmission: the same identity and values no
    // more than 5 s from it. The first of a burst is kept as the one later copies are held to.
    bool repeated(const SensorEvent& event);

  private:
    struct Last {
        std::string key;
        Seconds time;
    };
    std::map<std::string, Last> last_;  // by sensor
};

}  // namespace brelon::bridge
