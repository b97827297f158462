// The bridge's readings intake: each message of a source (an rtl_433 event or a weewx loop
// message, told apart by their fields) becomes the readings it carries, after the checks of
// outside input, the repeats, the rain counters and the sensor roles. Nothing a source sends
// stops it: what cannot be taken is skipped, counted and logged.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/rain_totals.h"
#include "bridge/repeat_filter.h"
#include "bridge/rtl433_event.h"
#include "bridge/sensor_roles.h"
#include "bridge/skipped_input.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace brelon::bridge {

struct IntakeSettings {
    double altitude_m = 0;
    int keep_days = 400;  // readings older than this are not taken
    std::vector<SensorAssignment> sensors;
    LocalTimeReader local_time = machine_local_time;
};

class Intake {
  public:
    // The accepted readings of one message, together: they are kept in one write.
    using Deliver = std::function<void(std::span<const Reading>)>;

    // `deliver` gets each message's accepted readings; the wall clock of `clock` bounds the
    // times taken, its monotonic clock paces the log.
    Intake(IntakeSettings settings, platform::Log& log, const platform::Clock& clock,
           Deliver deliver);

    // One line or message of a source.
    void take_message(std::string_view text);
    // A line that was too long to be kept.
    void take_overlong_line();

    long skipped(SkipReason reason) const { return skipped_.count(reason); }

  private:
    void take_event(SensorEvent event);
    bool time_acceptable(const SensorEvent& event);
    void add_rain(SensorEvent& event);
    bool within_bounds(const SensorEvent& event, Measurement& measurement);

    IntakeSettings settings_;
    const platform::Clock& clock_;
    Deliver deliver_;
    SkippedInput skipped_;
    RepeatFilter repeats_;
    RainTotals rain_;
    SensorRoles roles_;
};

}  // namespace brelon::bridge
