#include "reset/reset_utility.h"

#include <cmath>

#include "door/door_config.h"

namespace brelon::reset {

namespace {

constexpr std::string_view command_key = "COMMAND=";
constexpr std::string_view command_prefix = "AT";
constexpr int clock_look_ms = 5;

long tenths_of(const platform::Clock& clock) {
    return std::lround(clock.now().seconds_since_midnight * 10) % 1000;
}

}  // namespace

std::string parse_command_line(std::string_view line) {
    if (!line.starts_with(command_key) || line.size() <= command_key.size()) {
        return {};
    }
    std::string_view command = line.substr(command_key.size());
    std::size_t first = command.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    command = command.substr(first);
    command = command.substr(0, command.find(' '));
    if (command.starts_with(command_prefix)) {
        return std::string(command);
    }
    return std::string(command_prefix) + std::string(command);
}

bool StationSettings::valid() const {
    return station_port.port != 0 && station_port.baud != 0 && station_port.data_bits != 0;
}

StationSettings read_station_settings(const platform::FileSystem& files, const std::string& name) {
    StationSettings settings;
    settings.file = files.open_text(name);
    while (std::optional<std::string> line = settings.file->read_line()) {
        std::string upper = door::upper_cased(*line);
        door::apply_station_key(upper, settings.station_port);
        if (upper.find(command_key) != std::string::npos) {
            settings.first_command_line = std::move(upper);
            break;
        }
    }
    return settings;
}

void pause_seconds(platform::Platform& p, int seconds) {
    const int wake[] = {p.end_request.descriptor()};
    for (int steps = seconds * 10; steps > 0; --steps) {
        const long noted = tenths_of(p.clock);
        while (tenths_of(p.clock) == noted) {
            platform::check_end_request(p.end_request);
            p.clock.wait_for_input(wake, clock_look_ms);
        }
        if (!p.keyboard.take_key().empty()) {
            break;
        }
    }
}

}  // namespace brelon::reset
