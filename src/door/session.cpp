/*
 * Runs one caller's visit as a fixed chain of steps, each leaving in the Session what the later
 * ones read: configuration, caller, greeting, readings, report, final pause. A step stops the
 * visit either by returning false, which becomes the fatal ending, or by throwing. run_door turns
 * both into an Ending, hands it to finish and then writes the session's log line. The steps
 * outside the unnamed namespaces can also be called without run_door.
 */
#include "door/session.h"

#include <chrono>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>

#include "door/door_port.h"
#include "door/endings.h"
#include "door/local_console.h"
#include "door/shared_readings.h"
#include "door/station_session.h"
#include "platform/failures.h"
#include "platform/operator_line.h"
#include "platform/text.h"
#include "report/report.h"
#include "station/serial_kit.h"

namespace brelon::door {

namespace {

constexpr std::string_view end_of_report_text =
    "                  End of report - [ANY KEY] to return to BBS";
constexpr std::string_view not_answering_text =
    " Station not answering: no current readings are available.";
constexpr std::string_view not_answering_stored_text =
    " Station not answering: these readings were taken ";

// The drop file named on the command line, or the first the directory holds. A name the door
// does not read, or a file it cannot read, is reported for the operator.
std::optional<FoundDropFile> drop_file_to_read(Session& s) {
    if (!s.drop_file_argument) {
        std::optional<FoundDropFile> found = find_drop_file(s.platform.files);
        if (!found) {
            s.platform.log.write(
                "no drop file: none of DOOR.SYS, CALLINFO.BBS, DOOR32.SYS is in "
                "the current directory");
        }
        return found;
    }
    const std::string& name = *s.drop_file_argument;
    std::optional<std::string_view> format = drop_file_format_of(name);
    if (!format) {
        platform::write_operator_line(
            s.platform.console, s.platform.log,
            " Drop file " + name +
                ": not one the door reads (DOOR.SYS, CALLINFO.BBS, DOOR32.SYS).");
        return std::nullopt;
    }
    try {
        // Opened only to learn whether it can be read; take_caller has the contents read later.
        // Catching the failure here gives the operator a line with the file's name and leads to
        // the fatal ending, where an uncaught RunTimeFailure would lead to the error ending.
        s.platform.files.open_text(name);
    } catch (const platform::RunTimeFailure& failure) {
        platform::write_operator_line(
            s.platform.console, s.platform.log,
            " Drop file " + name + " cannot be read: " + failure.what() + ".");
        return std::nullopt;
    }
    return FoundDropFile{*format, name};
}

// The caller's line as the log names it.
std::string door_line_of(const Session& s) {
    if (s.caller.local_session) {
        return "local";
    }
    // An endpoint given with the caller's data wins over the port number; only without one is the
    // environment variable for the port looked up.
    if (!s.caller.door_endpoint.empty()) {
        return s.caller.door_endpoint;
    }
    const std::string variable =
        station::endpoint_variable(s.door_port.port, s.door_port.use_fossil == 1);
    const std::string endpoint =
        variable.empty() ? std::string() : s.platform.environment.get(variable).value_or("");
    // Port 2 gives "port 2", followed by the variable's value in brackets when there is one.
    return "port " + std::to_string(s.door_port.port) +
           (endpoint.empty() ? std::string() : " (" + endpoint + ")");
}

// By StationTrouble.
constexpr std::string_view trouble_texts[] = {
    "",
    "its port could not be opened",
    "its line closed and could not be made again",
    "4 commands in a row unanswered",
    "the station session reached its time bound",
    "its serial server closed the line saying",
    "the wait for it ran out: another machine held its serial server",
};

}  // namespace

// The order of the tests matters: a caller who left during the query hides everything else, and
// stored readings are looked at before the station's own outcome because they can stand alone or
// be added to it.
std::string station_log_text(const Session& s) {
    if (s.caller_left_during_query) {
        return "carrier lost during the station query";
    }
    const station::QueryOutcome& outcome = s.station_outcome;
    std::string stored;
    if (s.stored_readings_taken) {
        // Their age when they were shown; readings never shown are as old as the session's end.
        const auto age =
            s.stored_readings_age.value_or(std::chrono::duration_cast<std::chrono::seconds>(
                s.platform.clock.wall_now() - *s.stored_readings_taken));
        stored = "stored readings " + std::to_string(age.count()) + " s old";
        // Readings from another node are the whole story, since no station session ran: "stored
        // readings 12 s old". When the station failed, the same words are kept and come at the end
        // of the "not answering" text below.
        if (!outcome.not_answering()) {
            return stored;
        }
    }
    if (outcome.not_answering()) {
        std::string trouble(trouble_texts[static_cast<std::size_t>(outcome.trouble)]);
        // This trouble's text leads into the serial server's own words, which are added in quotes.
        if (outcome.trouble == station::StationTrouble::device_dead) {
            trouble += " \"" + outcome.server.text + "\"";
        }
        return "not answering: " + trouble + (stored.empty() ? std::string() : ", shown " + stored);
    }
    // Comes after the not-answering test, so that a station that failed before its first command
    // is logged with its trouble. What is left here is a session that ended before the station's
    // turn.
    if (outcome.asked == 0) {
        return "not queried";
    }
    // The total is the full list of steps and not the number asked, so a query of 44 steps cut
    // short after 10 replies reads "answered 10 of 44".
    std::string text = "answered " + std::to_string(outcome.answered) + " of " +
                       std::to_string(station::query_steps.size());
    if (outcome.in_form < outcome.with_form) {  // said only when some reply lacked its form
        text +=
            ", " + std::to_string(outcome.in_form) + " of " + std::to_string(outcome.with_form) +
            " replies in form (first out of form: " + std::string(outcome.first_out_of_form) + ")";
    }
    return text;
}

namespace {

// By Ending.
constexpr std::string_view ending_texts[] = {"fatal",   "error", "carrier lost",
                                             "time up", "idle",  "normal"};

// Called after finish, so the duration includes the waits of the endings. It must cope with a
// session that ended early: door_line is still empty when no drop file was read, and is logged as
// "none".
void log_session(Session& s, Ending ending, int failure_number) {
    std::string text = "session";
    if (s.caller.node != 0) {
        text += " node " + std::to_string(s.caller.node);
    }
    text += " caller \"" + s.caller.full_name + "\" line " +
            (s.door_line.empty() ? std::string("none") : s.door_line) + " station " +
            station_log_text(s) + " ending " +
            std::string(ending_texts[static_cast<std::size_t>(ending)]);
    if (ending == Ending::error) {
        text += " " + std::to_string(failure_number);
    }
    // Taken from the monotonic clock, so setting the wall clock during the visit does not change
    // it. It is rounded to the nearest second: 61,500 ms gives 62.
    const long seconds =
        std::lround(static_cast<double>(s.platform.clock.monotonic_ms() - s.started_ms) / 1000.0);
    text += " duration " + std::to_string(seconds) + " s";
    s.platform.log.write(text);
}

}  // namespace

bool read_configuration(Session& s) {
    config::ConfigResult config = config::read_door_config(s.platform.files, s.config);
    // Nothing is logged here for a missing file: fatal_ending writes that line, with the directory
    // searched, to both the console and the log.
    if (config == config::ConfigResult::not_found) {
        s.fatal_reason = FatalReason::config_missing;
        return false;
    }
    if (config == config::ConfigResult::bad) {
        s.fatal_reason = FatalReason::config_bad;
        // Relies on read_door_config having left in s.config what it did read, as the text is
        // found by looking there for the setting that is absent.
        s.platform.log.write(config_wrong_format_text(s));
        return false;
    }
    return true;
}

std::string config_wrong_format_text(const Session& s) {
    return std::string(config::door_config_file_name) + " is in wrong format: it has no " +
           std::string(config::missing_door_setting(s.config));
}

void tell_units_not_understood(Session& s) {
    if (s.config.units_not_understood.empty()) {
        return;
    }
    // The value is shown as it stood in the file, so its control characters are replaced first and
    // cannot act on the console.
    platform::write_operator_line(
        s.platform.console, s.platform.log,
        " UNITS=" + platform::controls_as_question_marks(s.config.units_not_understood) + " in " +
            std::string(config::door_config_file_name) +
            " is neither us nor metric: the readings are shown in the station's units.");
}

namespace {

// What the operator is told of a name cut to longest_caller_name; empty when it was not cut.
std::string name_cut_text(const Session& s) {
    if (s.caller.full_name_length_read == 0) {
        return {};
    }
    return " Caller's name in " + s.drop_file_name + " is " +
           std::to_string(s.caller.full_name_length_read) + " characters long: cut to " +
           std::to_string(longest_caller_name) + ".";
}

// The drop file, the caller's line and the status area; false when the session takes the
// fatal ending.
bool take_caller(Session& s) {
    // From here on the order is fixed: the caller's data must be read before the terminal takes
    // its limits from it and before the port is prepared.
    std::optional<FoundDropFile> drop_file = drop_file_to_read(s);
    if (!drop_file) {
        return false;  // why was told to the operator
    }
    s.drop_file_name = drop_file->name;
    s.caller = read_drop_file(s.platform.files, drop_file->dos_name, drop_file->name, s.started);
    const std::string name_cut = name_cut_text(s);
    if (!name_cut.empty()) {
        platform::log_operator_line(s.platform.log, name_cut);  // shown under the status area
    }
    Terminal& t = s.terminal;
    // The limit is reckoned with the session's start, not with the moment the drop file was read.
    t.set_time_limit(TimeLimit::from(s.caller, s.started));
    t.state().colour_on = s.caller.colour_on;
    t.state().page_length = s.caller.page_length;
    t.set_idle_seconds(s.config.idle_seconds);

    const station::PortOpening opening = prepare_door_port(s);
    // Set before the refusal is tested, so that the log names the line even when its port could
    // not be had.
    s.door_line = door_line_of(s);
    if (s.caller.local_session && platform::stdio_serves_a_port(s.platform.environment)) {
        s.platform.log.write(
            "a local session, while a BRELON_COMn is stdio: the caller on "
            "standard input and output sees nothing (the drop file says " +
            std::string(s.caller.port_line.empty() ? "comm type 0" : s.caller.port_line) + ")");
    }
    if (opening.result == station::OpeningResult::refused) {
        s.fatal_reason = FatalReason::door_fossil_refused;
        return false;
    }
    show_opening_notice(s, opening);
    // The console half of the notice logged above. A refused port returns before this, and then
    // the notice is in the log alone.
    if (!name_cut.empty()) {
        platform::show_operator_line(s.platform.console, name_cut,
                                     platform::OperatorRow::at_cursor);
    }
    return true;
}

void greet(Session& s) {
    Terminal& t = s.terminal;
    t.new_page();
    // Changes the session's own copy, so the "Sorry" endings use the same spelling later; an
    // ending taken before this point shows the name as it was read.
    s.caller.first_name = proper_cased(s.caller.first_name);
    t.set_colour(Colour::bright_white);
    t.write_text_naming_caller(" Welcome, " + s.caller.first_name + ", to ");
    t.set_colour(Colour::bright_white);
    t.write_line(title);
    t.end_line();
    t.set_colour(Colour::light_cyan);
    t.write_line(std::string(" Version ").append(version_text).append(rights_notice));
    t.end_line();
    t.set_colour(Colour::light_cyan);
    t.write_line(" " + s.kit.serial_identification());
    t.end_line();
    // The greeting's lines are taken off the count, so the report starts its page from zero.
    t.state().line_counter = 0;
}

void say_please_wait(Session& s) {
    Terminal& t = s.terminal;
    t.set_colour(Colour::green);
    t.write_text(" Please wait a moment ... retrieving current weather data ...");
}

}  // namespace

bool take_readings(Session& s, SharedReadings& shared) {
    // With fresh readings no station session is run and station_outcome is left untouched, which
    // is how show_readings and station_log_text tell this case from a failed query.
    if (std::optional<store::StoredReadings> fresh = shared.fresh(s.platform.clock.wall_now())) {
        s.readings = fresh->readings;  // another node asked the station a moment ago
        s.stored_readings_taken = fresh->taken;
        return true;
    }
    // Only a refused port is fatal. A station that does not answer still returns true, and
    // show_readings then falls back on the last good readings.
    if (run_station_session(s, &shared) == station::OpeningResult::refused) {
        s.fatal_reason = FatalReason::station_fossil_refused;
        return false;
    }
    return true;
}

namespace {

// Notes how old the stored readings in the session are as they are shown.
void note_stored_readings_age(Session& s) {
    // The age is fixed at the moment of showing because the log line is written much later:
    // readings 12 s old, left on the screen for 90 s at the last prompt, are still logged as 12 s
    // old and not 102.
    if (s.stored_readings_taken) {
        s.stored_readings_age = std::chrono::duration_cast<std::chrono::seconds>(
            s.platform.clock.wall_now() - *s.stored_readings_taken);
    }
}

}  // namespace

bool show_readings(Session& s, SharedReadings& shared, report::ReportOutput& out) {
    if (!s.station_outcome.not_answering()) {
        note_stored_readings_age(s);
        report::show_weather_report(out, s.config.headers, s.readings, s.config.units);
        return true;
    }
    // Readings the station never gave are not shown as readings; the last good ones are,
    // saying when they were taken.
    std::string line(not_answering_text);
    const std::optional<store::StoredReadings> last = shared.last_good(s.platform.clock.wall_now());
    if (last) {
        // Replaces whatever the failed query left in the session. Setting the time as well makes
        // station_log_text add the stored readings to the trouble it names.
        s.readings = last->readings;
        s.stored_readings_taken = last->taken;
        note_stored_readings_age(s);
        report::show_weather_report(out, s.config.headers, s.readings, s.config.units);
        line = std::string(not_answering_stored_text) + local_time_text(last->taken) + ".";
    } else {
        out.end_line();
    }
    out.end_line();
    out.set_colour(Colour::yellow);
    out.write_line(line);
    return last.has_value();
}

namespace {

void show_report(Session& s, SharedReadings& shared) {
    show_readings(s, shared, s.terminal);
    s.terminal.end_line();
}

// Holds the report on the screen until a key comes, then wipes the prompt. A timeout or hang-up
// raised while waiting skips the wiping and unwinds to run_door.
void end_of_report_pause(Session& s) {
    Terminal& t = s.terminal;
    t.set_colour(Colour::green);
    t.write_text(end_of_report_text);
    t.get_key(end_of_report_text);
    t.erase_back(static_cast<int>(end_of_report_text.size()) + 1);
}

// The session's steps. Returns the ending to take; failures, the caller hanging up and the
// time running out unwind from here to run_door.
Ending run_session_steps(Session& s) {
    // The || keeps take_caller from running without a configuration, which it needs for the idle
    // time.
    if (!read_configuration(s) || !take_caller(s)) {
        return Ending::fatal;
    }
    greet(s);
    say_please_wait(s);
    // After the text, as the operator's line about a store that cannot be used comes under it.
    SharedReadings shared(s.platform, s.config);
    // Told only now because greet begins a new page, which would clear a line shown earlier.
    tell_units_not_understood(s);
    if (!take_readings(s, shared)) {
        return Ending::fatal;
    }
    show_report(s, shared);
    end_of_report_pause(s);
    return Ending::normal;
}

}  // namespace

// Two clocks are read at the start: `started` serves the drop file and the time limit,
// `started_ms` only the logged duration.
Session::Session(platform::Platform& platform, station::SerialKit& kit)
    : platform(platform),
      kit(kit),
      started(platform.clock.now()),
      started_ms(platform.clock.monotonic_ms()),
      terminal(platform, kit) {
    terminal.set_charset(caller_charset_from(platform.environment));
}

// "mary o'BRIEN" becomes "Mary O'Brien". Only blanks and apostrophes start a word, so "ANNE-MARIE"
// becomes "Anne-marie", and a leading digit uses up the word's start: "3RD" becomes "3rd".
std::string proper_cased(std::string_view name) {
    std::string result(name);
    bool word_start = true;
    for (char& c : result) {
        if (c == ' ' || c == '\'') {
            word_start = true;
            continue;
        }
        c = word_start ? platform::ascii_upper(c) : platform::ascii_lower(c);
        word_start = false;
    }
    return result;
}

// The handler for std::exception has to stay last: TimeUp, IdleTimeout, bad_alloc and length_error
// derive from it and would otherwise all be taken for internal errors.
void run_door(Session& s) {
    Ending ending = Ending::normal;
    int failure_number = 0;
    try {
        ending = run_session_steps(s);
    } catch (const platform::RunTimeFailure& failure) {
        ending = Ending::error;
        failure_number = failure.number();
    } catch (const station::CarrierLost&) {
        ending = Ending::carrier_lost;
    } catch (const platform::EndRequested&) {
        ending = Ending::carrier_lost;
        // A request to end may come from a signal or from a caller who hung up while set aside for
        // the station, and the kit knows which. It is asked before finish, which ends the station
        // session.
        s.caller_left_during_query = s.kit.caller_left_aside();
    } catch (const TimeUp&) {
        ending = Ending::time_up;
    } catch (const IdleTimeout&) {
        ending = Ending::idle;
    } catch (const std::bad_alloc&) {
        ending = Ending::error;
        failure_number = platform::failure::out_of_memory;
    } catch (const std::length_error&) {
        ending = Ending::error;
        failure_number = platform::failure::out_of_string_space;
    } catch (const std::exception&) {
        ending = Ending::error;
        failure_number = platform::failure::internal_error;
    }
    finish(s, ending, failure_number);
    // Reached even when an ending fails, because finish catches what its stages throw.
    log_session(s, ending, failure_number);
}

}  // namespace brelon::door
