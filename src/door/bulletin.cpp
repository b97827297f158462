/*
 * Runs the steps of a door session without a caller and turns the result into one log line.
 * write_bulletin reads the configuration, takes the readings, renders them into memory and
 * replaces the file last, so a failure on the way leaves the old file alone. Each layer reports by
 * a reason text, where empty means success: failed_bulletin turns exceptions into such a text, and
 * make_bulletin ends the station session before it writes the outcome.
 */
#include "door/bulletin.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "door/bulletin_text.h"
#include "door/local_console.h"
#include "door/sauce_record.h"
#include "door/session.h"
#include "door/shared_readings.h"
#include "door/station_session.h"
#include "platform/failures.h"
#include "platform/file_replacement.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace brelon::door {

namespace {

constexpr std::string_view no_readings_reason =
    "the station did not answer and no stored readings are a day old or less";

bool is_ansi_file(std::string_view name) {
    constexpr std::string_view extension = ".ans";
    // The name must be longer than the extension, so a file called just ".ans" does not count;
    // this also keeps the subtraction from wrapping.
    return name.size() > extension.size() &&
           platform::same_in_any_ascii_case(name.substr(name.size() - extension.size()), extension);
}

std::string local_date(const platform::Clock& clock) {
    const platform::ClockReading now = clock.now();
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", now.year, now.month, now.day);
    return date;
}

// Meaningful only after read_configuration has returned false, since it relies on the fatal reason
// kept in the session.
std::string configuration_reason(const Session& s) {
    if (s.fatal_reason == FatalReason::config_missing) {
        return "no " + std::string(config::door_config_file_name) + " in " +
               s.platform.files.directory();
    }
    return config_wrong_format_text(s);
}

// Writes the bulletin; the reason it was not written, or empty.
std::string write_bulletin(Session& s, const BulletinRequest& request) {
    if (!read_configuration(s)) {
        return configuration_reason(s);
    }
    SharedReadings shared(s.platform, s.config);
    tell_units_not_understood(s);
    if (!take_readings(s, shared)) {
        return "the station's port COM" + std::to_string(s.config.station_port.port) +
               " could not be initialized";
    }
    BulletinText text(request.charset, request.plain);
    if (!show_readings(s, shared, text)) {
        return std::string(no_readings_reason);
    }
    std::string contents = text.text();
    if (is_ansi_file(request.file)) {
        // The record is added after rendering because it needs the final line count.
        contents = with_sauce_record(std::move(contents), title, local_date(s.platform.clock),
                                     static_cast<std::uint16_t>(text.lines()));
    }
    platform::replace_file(request.file, contents);
    return {};
}

// Why the bulletin was not written when a step failed: as the failure says.
std::string failed_bulletin(Session& s, const BulletinRequest& request) {
    try {
        return write_bulletin(s, request);
    } catch (const platform::RunTimeFailure& failure) {
        // The handlers for particular failures stand before std::exception, which would otherwise
        // catch std::bad_alloc and give its what() text.
        return "run-time error " + std::to_string(failure.number()) + ": " + failure.what();
    } catch (const platform::EndRequested&) {
        return "ended by a signal";
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

}  // namespace

BulletinOutcome make_bulletin(platform::Platform& platform, station::SerialKit& kit,
                              const BulletinRequest& request) {
    Session s(platform, kit);
    const std::string reason = failed_bulletin(s, request);
    try {
        // Runs after success and failure alike. The reason is already settled, so an exception
        // here cannot change the outcome or stop the log line.
        end_station_session(s, false);  // a query cut short gives the station's line up
    } catch (...) {
    }
    BulletinOutcome outcome;
    outcome.written = reason.empty();
    outcome.line = "bulletin " + request.file +
                   (outcome.written ? " written" : " not written: " + reason) + " station " +
                   station_log_text(s);
    platform.log.write(outcome.line);
    return outcome;
}

}  // namespace brelon::door
