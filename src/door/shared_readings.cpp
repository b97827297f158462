/*
 * Builds the sharing base from the configuration; the callback for operator lines keeps a
 * reference to `platform`, which must therefore outlive this object.
 */
#include "door/shared_readings.h"

#include <string>

#include "platform/operator_line.h"

namespace brelon::door {

SharedReadings::SharedReadings(platform::Platform& platform, const config::DoorConfig& config)
    : ReadingsSharing(config.readings_store, std::chrono::seconds(config.readings_age_seconds),
                      [&platform](const std::string& line) {
                          platform::write_operator_line(platform.console, platform.log, " " + line);
                      }) {}

}  // namespace brelon::door
