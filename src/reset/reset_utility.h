// The reset utility: sends the commands of QUILMAR.CFG to the weather station one at a time,
// showing each command and the station's answer, to put the station into a known state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "station/port_settings.h"

namespace brelon::reset {

inline constexpr std::string_view program_name = "QUILMAR";
inline constexpr std::string_view version_text = "1.00";
inline constexpr std::string_view rights_notice = ", Copyright (C) 2026 the brelon developers";
inline constexpr std::string_view config_file_name = "QUILMAR.CFG";
inline constexpr std::string_view closing_text =
    " All commands have been sent, Weather Station is reset.";

// The command a line of the command section holds: the first word after "COMMAND=", with "AT"
// put in front unless it begins with it; empty when the line holds none.
std::string parse_command_line(std::string_view line);

// The settings section of QUILMAR.CFG: the station keys up to and including the first line
// that contains "COMMAND=" anywhere. The file stays open for the command section.
struct StationSettings {
    station::PortSettings station_port;
    std::unique_ptr<platform::TextFile> file;
    std::string first_command_line;  // the upper-cased line that ended the settings, if any
    bool valid() const;
};
StationSettings read_station_settings(const platform::FileSystem& files, const std::string& name);

// Waits about `seconds` seconds, counted in tenths on the clock; a key press ends it early.
void pause_seconds(platform::Platform& platform, int seconds);

}  // namespace brelon::reset
