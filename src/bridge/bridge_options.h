// The bridge's command line: where its readings come from, where it answers the station's
// commands, and how long readings count and are kept.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/sensor_roles.h"
#include "bridge/source_name.h"
#include "station_protocol/station_server.h"

namespace brelon::bridge {

struct BridgeOptions {
    enum class Action { run, show_version, show_help, refuse };
    Action action = Action::run;
    std::string error;  // why the command line was refused

    std::string database;
    std::optional<station_protocol::ListenOn> listen;
    bool pty = false;
    double altitude_m = 0;
    std::vector<SensorAssignment> sensors;
    int stale_minutes = 15;
    int keep_days = 400;
    std::optional<std::string> publish;  // a readings store name READINGS= takes too
    SourceName source;
};

// `arguments` without the program's name.
BridgeOptions parse_bridge_options(std::span<const char* const> arguments);

std::string_view bridge_usage();
std::string bridge_version_line();  // "station-bridge 1.01"

}  // namespace brelon::bridge
