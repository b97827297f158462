#include "bridge/sensor_roles.h"

#include <algorithm>

namespace brelon::bridge {

namespace {

struct RoleQuantities {
    Role role;
    std::string_view name;
    Quantity first;
    Quantity second;
};

constexpr RoleQuantities role_quantities[] = {
    {Role::outdoor, "outdoor", Quantity::outdoor_temperature, Quantity::outdoor_humidity},
    {Role::indoor, "indoor", Quantity::indoor_temperature, Quantity::indoor_humidity},
    {Role::wind, "wind", Quantity::wind_average, Quantity::wind_gust},
    {Role::rain, "rain", Quantity::rain, Quantity::rain_rate},
    {Role::barometer, "barometer", Quantity::pressure, Quantity::pressure},
};

const RoleQuantities& role_of(Quantity quantity) {
    return *std::find_if(std::begin(role_quantities), std::end(role_quantities),
                         [&](const RoleQuantities& role) {
                             return role.first == quantity || role.second == quantity;
                         });
}

// An outdoor quantity's indoor counterpart.
std::optional<Quantity> indoor_counterpart(Quantity quantity) {
    if (quantity == Quantity::outdoor_temperature) {
        return Quantity::indoor_temperature;
    }
    if (quantity == Quantity::outdoor_humidity) {
        return Quantity::indoor_humidity;
    }
    return std::nullopt;
}

bool is_indoor(Quantity quantity) {
    return role_of(quantity).role == Role::indoor;
}

}  // namespace

std::variant<SensorAssignment, std::string> parse_sensor_assignment(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        return std::string("a sensor assignment is ROLE=MODEL[/ID]");
    }
    const std::string_view role_name = text.substr(0, equals);
    const std::string_view sensor = text.substr(equals + 1);
    const auto* role = std::find_if(std::begin(role_quantities), std::end(role_quantities),
                                    [&](const RoleQuantities& r) { return r.name == role_name; });
    if (role == std::end(role_quantities)) {
        return "no role \"" + std::string(role_name) +
               "\" (roles: outdoor, indoor, wind, rain, barometer)";
    }
    if (sensor.empty() || sensor.front() == '/' || sensor.back() == '/') {
        return "no sensor named in \"" + std::string(text) + "\"";
    }
    return SensorAssignment{role->role, std::string(sensor)};
}

bool sensor_matches(std::string_view assigned, std::string_view sensor) {
    if (assigned.find('/') != std::string_view::npos) {
        return assigned == sensor;
    }
    return sensor == assigned || (sensor.starts_with(assigned) && sensor.size() > assigned.size() &&
                                  sensor[assigned.size()] == '/');
}

SensorRoles::SensorRoles(std::vector<SensorAssignment> assignments, platform::Log& log)
    : assignments_(std::move(assignments)), log_(log) {}

bool SensorRoles::assigned(Role role, std::string_view sensor) const {
    return std::any_of(assignments_.begin(), assignments_.end(), [&](const SensorAssignment& a) {
        return a.role == role && sensor_matches(a.sensor, sensor);
    });
}

const SensorAssignment* SensorRoles::assignment_of(Quantity quantity) const {
    const Role role = role_of(quantity).role;
    const auto found = std::find_if(assignments_.begin(), assignments_.end(),
                                    [&](const SensorAssignment& a) { return a.role == role; });
    return found != assignments_.end() ? &*found : nullptr;
}

std::optional<Quantity> SensorRoles::place(const std::string& sensor, Quantity quantity,
                                           bool placed_by_source) {
    if (!placed_by_source && assigned(Role::indoor, sensor)) {
        quantity = indoor_counterpart(quantity).value_or(quantity);
    }
    const auto assignment = assignment_of(quantity);
    const bool taken = assignment != nullptr ? assigned(role_of(quantity).role, sensor)
                                             : placed_by_source || !is_indoor(quantity);
    if (!taken) {
        return std::nullopt;
    }
    auto& chosen = chosen_[static_cast<std::size_t>(quantity)];
    if (assignment == nullptr && chosen && *chosen != sensor) {
        return std::nullopt;
    }
    if (!chosen) {
        chosen = sensor;
        log_.write(std::string(quantity_name(quantity)) + " is read from " + sensor +
                   (assignment != nullptr
                        ? " (assigned the " + std::string(role_of(quantity).name) + " role)"
                        : " (the first sensor seen with it)"));
    }
    return quantity;
}

}  // namespace brelon::bridge
