// The door's configuration file BRELON.CFG: the line syntax and key table shared with the
// reset utility, the number reading used for every number from a file or the environment,
// and the DoorConfig it fills.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "readings/reply_units.h"
#include "station/port_settings.h"

namespace brelon::config {

inline constexpr std::string_view door_config_file_name = "BRELON.CFG";

struct DoorConfig {
    std::array<std::string, 3> headers;  // HEADER1= to HEADER3=, case kept, blanks trimmed
    int16_t cts_mode = 0;                // 0 not given, 1 XON/XOFF, 2 CTS/RTS
    bool door_fossil = false;
    station::PortSettings station_port;
    // Where the last good readings are kept and shared: a file path or mqtt://HOST[:PORT]/TOPIC
    // (READINGS=, case kept, blanks trimmed); empty: none.
    std::string readings_store;
    // Stored readings younger than this many seconds are shown without asking the station
    // (READINGSAGE=); 0 or less: always ask the station.
    int32_t readings_age_seconds = 0;
    // Seconds without a key at a prompt or pause before the caller is sent back (IDLETIME=);
    // 0 or less: no idle timeout.
    int16_t idle_seconds = 300;
    // The units the report shows (UNITS=us or UNITS=metric, in any case); unset: as the
    // station sends them.
    readings::UnitSystem units = readings::UnitSystem::as_sent;
    // The value of the last UNITS= line when it is neither (blanks trimmed), which leaves the
    // units unset; empty otherwise.
    std::string units_not_understood;
};

enum class ConfigResult { not_found, bad, good };

// Reads BRELON.CFG from the current directory. Raises RunTimeFailure when the file exists
// but cannot be read, or a number does not fit its field (6).
ConfigResult read_door_config(const platform::FileSystem& files, DoorConfig& config);

// The value of the number a text begins with: leading blanks, tabs and line feeds skipped;
// &H hexadecimal, &O or & and a digit octal, else a signed decimal with an optional point;
// a text without a number is 0.
double read_number(std::string_view text);

// A number rounded half to even into a 16- or 32-bit field; outside the field's range it
// raises RunTimeFailure 6 (overflow).
int16_t to_int16(double value);
int32_t to_int32(double value);

// Applies one line to the station settings when it holds one of the six station keys
// (WXPORT=, WXIRQ=, WXCOM=, WXFOSSIL=, WXBAUD=, WXHANDSHAKE=); true when it did.
bool apply_station_key(std::string_view upper_line, station::PortSettings& station_port);

// Applies one line of BRELON.CFG (any of its keys) to the configuration.
void apply_door_config_line(std::string_view line, DoorConfig& config);

// The settings the door cannot run without: a flow-control choice, a station port, a baud
// and a WXCOM= line.
bool door_config_complete(const DoorConfig& config);
// The first of those settings the configuration lacks, as its key reads; empty when complete.
std::string_view missing_door_setting(const DoorConfig& config);

}  // namespace brelon::config
