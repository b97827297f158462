// Which sensor each quantity is read from: the sysop's assignments (`--sensor ROLE=MODEL[/ID]`),
// else the first sensor seen that has the quantity; each choice is logged once, when made.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/reading.h"
#include "platform/log.h"

namespace brelon::bridge {

enum class Role { outdoor, indoor, wind, rain, barometer };

struct SensorAssignment {
    Role role = Role::outdoor;
    std::string sensor;  // "MODEL" (any of its sensors) or "MODEL/ID"
};

// "ROLE=MODEL[/ID]"; otherwise the reason it is none.
std::variant<SensorAssignment, std::string> parse_sensor_assignment(std::string_view text);

// Whether `sensor` ("MODEL/ID") is the one an assignment names.
bool sensor_matches(std::string_view assigned, std::string_view sensor);

class SensorRoles {
  public:
    SensorRoles(std::vector<SensorAssignment> assignments, platform::Log& log);

    // The quantity a measurement of `sensor` is a reading of, or nullopt when the quantity is
    // another sensor's. An rtl_433 sensor's temperature and humidity (`placed_by_source`
    // false) are outdoor ones unless the sensor is assigned the indoor role; indoor readings
    // are otherwise taken only as the source places them (weewx's inside readings).
    std::optional<Quantity> place(const std::string& sensor, Quantity quantity,
                                  bool placed_by_source);

  private:
    const SensorAssignment* assignment_of(Quantity quantity) const;
    bool assigned(Role role, std::string_view sensor) const;

    std::vector<SensorAssignment> assignments_;
    std::array<std::optional<std::string>, std::size(all_quantities)> chosen_;
    platform::Log& log_;
};

}  // namespace brelon::bridge
