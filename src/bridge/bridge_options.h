// The bridge's command line: where its readings come from, where it answers the station's
// commands, and how long readings count and are kept.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "station_protocol/station_server.h"

namespace brelon::bridge {

// rtl_433's JSON lines on standard input.
struct StandardInputSource {};

// A program the bridge starts and reads rtl_433's JSON lines from, started again when it ends.
struct ProgramSource {
    std::string command;
};

// A topic on an MQTT broker carrying rtl_433's events or weewx's loop messages.
struct MqttSource {
    std::string host;  // a name or an address, an IPv6 one without its brackets
    int port = 1883;
    std::string topic;  // may hold the subscription wildcards
};

using ReadingsSource = std::variant<StandardInputSource, ProgramSource, MqttSource>;

struct BridgeOptions {
    enum class Action { run, show_version, show_help, refuse };
    Action action = Action::run;
    std::string error;  // why the command line was refused

    std::string database;
    std::optional<station_protocol::ListenOn> listen;
    bool pty = false;
    double altitude_m = 0;
    // Each as given, ROLE=MODEL[/ID]; checked when the sensor roles are made from them.
    std::vector<std::string> sensors;
    int stale_minutes = 15;
    int keep_days = 400;
    std::optional<std::string> publish;  // a readings store name, as READINGS= takes
    ReadingsSource source;
};

// `arguments` without the program's name.
BridgeOptions parse_bridge_options(std::span<const char* const> arguments);

std::string_view bridge_usage();
std::string bridge_version_line();  // "station-bridge 1.01"

}  // namespace brelon::bridge
