// The door's session: the state of one caller's visit and the fixed order of its steps, from
// reading the configuration to the end of the report; door/endings returns the caller to the BBS.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/door_config.h"
#include "door/drop_file.h"
#include "door/endings.h"
#include "door/local_console.h"
#include "door/terminal.h"
#include "platform/platform.h"
#include "readings/station_readings.h"
#include "report/report_output.h"
#include "station/port_settings.h"
#include "station/query.h"
#include "station/serial_kit.h"

namespace brelon::door {

class SharedReadings;

inline constexpr std::string_view version_text = "1.01";
inline constexpr std::string_view rights_notice = ", Copyright (C) 2026 the brelon developers";

class Session {
  public:
    // `kit` serves the caller's line and the station's, one at a time.
    Session(platform::Platform& platform, station::SerialKit& kit);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    platform::Platform& platform;
    station::SerialKit& kit;
    // The drop file named on the command line, read instead of looking in the directory.
    std::optional<std::string> drop_file_argument;
    std::string drop_file_name;  // the drop file read, as named; empty when there is none
    std::string door_line;       // the caller's line for the log: "local" or its endpoint
    platform::ClockReading started;
    int64_t started_ms;                                // the monotonic clock at the start
    FatalReason fatal_reason = FatalReason::unstated;  // when the session takes the fatal ending
    config::DoorConfig config;
    CallerInfo caller;  // its first name proper-cased once the caller is greeted
    // The caller's line's settings; whether it is open the terminal's caller line says, so
    // that what the terminal and the endings write goes to the caller or nowhere, never to
    // the station.
    station::PortSettings door_port;
    bool station_holds_kit = false;  // a station session has the kit; the caller's is set aside
    readings::StationReadings readings;
    station::QueryOutcome station_outcome;
    bool caller_left_during_query = false;  // the caller's line hung up while set aside
    // When the readings shown were taken, where they came from the readings store.
    std::optional<std::chrono::system_clock::time_point> stored_readings_taken;
    std::optional<std::chrono::seconds> stored_readings_age;  // theirs as they were shown
    Terminal terminal;
    bool ending_begun = false;
    // The operator line saying the log writes nowhere, shown as the session ends: the screen
    // the door leaves keeps it, where the text window's next page would clear it at the start.
    std::string log_lines_lost_notice;
};

// Runs the whole session; every ending finishes here, so the program can exit with status 0.
// The session leaves one line in the log.
void run_door(Session& session);

// The steps a bulletin takes as a session does.

// Reads BRELON.CFG into the session; false, with the fatal reason set, when it is missing or
// in wrong format (the log says what it lacks).
bool read_configuration(Session& session);
// What the log is told of a BRELON.CFG in wrong format: the setting it lacks.
std::string config_wrong_format_text(const Session& session);

// Tells the operator (console and log) of a UNITS= value the door does not know.
void tell_units_not_understood(Session& session);

// The readings: another node's from a moment ago, or the station's; false when the station's
// port was refused (the fatal reason set).
bool take_readings(Session& session, SharedReadings& shared);

// The report of the readings taken, on `out`; when the station did not answer, the last good
// readings with a line under them saying when they were taken, or with none a line saying so
// alone. True when readings were shown.
bool show_readings(Session& session, SharedReadings& shared, report::ReportOutput& out);

// What a log line says of the station: "answered 44 of 44", "stored readings 12 s old",
// "not answering: its port could not be opened", ...
std::string station_log_text(const Session& session);

// Upper-cases the first letter of each word and lower-cases the rest; blanks and apostrophes
// start words.
std::string proper_cased(std::string_view name);

}  // namespace brelon::door
