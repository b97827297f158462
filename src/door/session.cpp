#include "door/session.h"

#include <chrono>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>

#include "door/door_port.h"
#include "door/local_console.h"
#include "door/shared_readings.h"
#include "door/station_session.h"
#include "platform/failures.h"
#include "platform/text.h"
#include "report/report.h"
#include "station/serial_kit.h"

namespace brelon::door {

namespace {

enum class Ending { fatal, error, carrier_lost, time_up, idle, normal };

constexpr std::string_view end_of_report_text =
    "                  End of report - [ANY KEY] to return to BBS";
constexpr std::string_view not_answering_text =
    " Station not answering: no current readings are available.";
constexpr std::string_view not_answering_stored_text =
    " Station not answering: these readings were taken ";

struct FatalMessage {
    bool SessionFlags::*flag;
    std::string_view message;
};

// A missing drop file has no message: its line stays empty.
constexpr FatalMessage fatal_messages[] = {
    {&SessionFlags::config_missing, " Unable to locate configuration file."},
    {&SessionFlags::config_bad, " Configuration file in wrong format."},
    {&SessionFlags::door_fossil_failed, " Unable to initialize DOOR FOSSIL port."},
    {&SessionFlags::station_fossil_failed, " Unable to initialize WEATHER FOSSIL port."},
};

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
        operator_line(s, " Drop file " + name +
                             ": not one the door reads (DOOR.SYS, CALLINFO.BBS, DOOR32.SYS).");
        return std::nullopt;
    }
    try {
        s.platform.files.open_text(name);
    } catch (const platform::RunTimeFailure& failure) {
        operator_line(s, " Drop file " + name + " cannot be read: " + failure.what() + ".");
        return std::nullopt;
    }
    return FoundDropFile{*format, name};
}

// The caller's line as the log names it.
std::string door_line_of(const Session& s) {
    if (s.caller.local_session) {
        return "local";
    }
    if (!s.caller.door_endpoint.empty()) {
        return s.caller.door_endpoint;
    }
    const std::string variable =
        station::endpoint_variable(s.door_port.port, s.door_port.use_fossil == 1);
    const std::string endpoint =
        variable.empty() ? std::string() : s.platform.environment.get(variable).value_or("");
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
};

std::string station_log_text(const Session& s) {
    const station::QueryOutcome& outcome = s.station_outcome;
    std::string stored;
    if (s.stored_readings_taken) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now() - *s.stored_readings_taken);
        stored = "stored readings " + std::to_string(age.count()) + " s old";
        if (!outcome.not_answering()) {
            return stored;
        }
    }
    if (outcome.not_answering()) {
        return "not answering: " +
               std::string(trouble_texts[static_cast<std::size_t>(outcome.trouble)]) +
               (stored.empty() ? std::string() : ", shown " + stored);
    }
    if (outcome.asked == 0) {
        return "not queried";
    }
    return "answered " + std::to_string(outcome.answered) + " of " +
           std::to_string(station::query_steps.size());
}

// By Ending.
constexpr std::string_view ending_texts[] = {"fatal",   "error", "carrier lost",
                                             "time up", "idle",  "normal"};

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
    const long seconds =
        std::lround(static_cast<double>(s.platform.clock.monotonic_ms() - s.started_ms) / 1000.0);
    text += " duration " + std::to_string(seconds) + " s";
    s.platform.log.write(text);
}

// Steps 2 to 12 of the session. Returns the ending to take; failures, the caller hanging up
// and the time running out unwind from here to run_door.
Ending run_session_steps(Session& s) {
    config::ConfigResult config = config::read_door_config(s.platform.files, s.config);
    if (config == config::ConfigResult::not_found) {
        s.flags.config_missing = true;
        return Ending::fatal;
    }
    if (config == config::ConfigResult::bad) {
        s.flags.config_bad = true;
        s.platform.log.write(std::string(config::door_config_file_name) +
                             " is in wrong format: it has no " +
                             std::string(config::missing_door_setting(s.config)));
        return Ending::fatal;
    }

    std::optional<FoundDropFile> drop_file = drop_file_to_read(s);
    if (!drop_file) {
        s.flags.drop_file_missing = true;
        return Ending::fatal;
    }
    s.drop_file_name = drop_file->name;
    s.caller = read_drop_file(s.platform.files, drop_file->dos_name, drop_file->name, s.started);
    s.first_name = s.caller.first_name;
    s.time_limit = TimeLimit::from(s.caller, s.started);
    Terminal& t = s.terminal;
    t.state().colour_on = s.caller.colour_on;
    t.state().page_length = s.caller.page_length;
    t.set_idle_seconds(s.config.idle_seconds);

    prepare_door_port(s);
    s.door_line = door_line_of(s);
    if (s.caller.local_session && platform::stdio_serves_a_port(s.platform.environment)) {
        s.platform.log.write(
            "a local session, while a BRELON_COMn is stdio: the caller on "
            "standard input and output sees nothing (the drop file says " +
            std::string(s.caller.port_line.empty() ? "comm type 0" : s.caller.port_line) + ")");
    }
    if (s.flags.door_fossil_failed) {
        s.door_port.port = 0;
        return Ending::fatal;
    }
    show_operator_notices(s);

    t.new_page();
    s.first_name = proper_cased(s.first_name);

    t.set_colour(Colour::bright_white);
    t.write_text(" Welcome, " + s.first_name + ", to ");
    t.set_colour(Colour::bright_white);
    t.write_line(title);
    t.end_line();
    t.set_colour(Colour::light_cyan);
    t.write_line(std::string(" Version ").append(version_text).append(rights_notice));
    t.end_line();
    t.set_colour(Colour::light_cyan);
    t.write_line(" " + s.kit.serial_identification());
    t.end_line();
    t.state().line_counter = 0;

    t.set_colour(Colour::green);
    t.write_text(" Please wait a moment ... retrieving current weather data ...");
    SharedReadings shared(s.platform, s.config);
    using std::chrono::system_clock;
    if (std::optional<store::StoredReadings> fresh = shared.fresh(system_clock::now())) {
        s.readings = fresh->readings;  // another node asked the station a moment ago
        s.stored_readings_taken = fresh->taken;
    } else {
        run_station_session(s, &shared);
        if (s.flags.station_fossil_failed) {
            s.config.station_port.port = 0;
            return Ending::fatal;
        }
    }

    if (s.station_outcome.not_answering()) {
        // Readings the station never gave are not shown as readings; the last good ones are,
        // saying when they were taken.
        std::string line(not_answering_text);
        if (std::optional<store::StoredReadings> last = shared.last_good(system_clock::now())) {
            s.readings = last->readings;
            s.stored_readings_taken = last->taken;
            report::show_weather_report(t, s.config.headers, s.readings);
            line = std::string(not_answering_stored_text) + local_time_text(last->taken) + ".";
        } else {
            t.end_line();
        }
        t.end_line();
        t.set_colour(Colour::yellow);
        t.write_line(line);
    } else {
        report::show_weather_report(t, s.config.headers, s.readings);
    }
    t.end_line();

    t.set_colour(Colour::green);
    t.write_text(end_of_report_text);
    t.get_key(end_of_report_text);
    t.erase_back(static_cast<int>(end_of_report_text.size()) + 1);
    return Ending::normal;
}

void fatal_ending(Session& s) {
    std::string_view message;
    for (const FatalMessage& fatal : fatal_messages) {
        if (s.flags.*fatal.flag) {
            message = fatal.message;
        }
    }
    platform::Console& console = s.platform.console;
    console.end_line();
    console.print(message);
    console.end_line();
    console.end_line();
}

void error_ending(Session& s, int number) {
    platform::Console& console = s.platform.console;
    console.print(platform::error_type_text(number));
    console.end_line();
    wait_seconds(s, 3);
}

void common_ending(Session& s) {
    Terminal& t = s.terminal;
    t.state().line_counter = 0;
    t.end_line();
    t.set_colour(Colour::green);
    t.write_line("  Returning to main menu.");
    t.end_line();
    if (s.door_port.port != 0) {
        wait_seconds(s, 2);
    }
    close_door_port(s);
    s.platform.console.release_scrolling();
    s.platform.console.set_colours(7, 0);
}

// Runs `ending` and then the common ending, each once. Whatever fails inside an ending cannot
// start another one: it only cuts the ending short.
void finish(Session& s, Ending ending, int failure_number) {
    s.ending_begun = true;
    s.terminal.stop_counting();
    try {
        // A station session cut short gives the station's line up at once; after a failure
        // the caller's line is opened again, so the caller hears the session end.
        end_station_session(s, ending == Ending::error);
    } catch (...) {
    }
    s.kit.disarm_carrier_handler();  // a hang-up now only ends what is being sent
    try {
        switch (ending) {
            case Ending::fatal:
                fatal_ending(s);
                break;
            case Ending::error:
                error_ending(s, failure_number);
                break;
            case Ending::carrier_lost:
                carrier_lost_ending(s);
                break;
            case Ending::time_up:
                time_up_ending(s);
                break;
            case Ending::idle:
                idle_ending(s);
                break;
            case Ending::normal:
                break;
        }
    } catch (...) {
    }
    try {
        common_ending(s);
    } catch (...) {
        s.platform.console.release_scrolling();
        s.platform.console.set_colours(7, 0);
    }
    log_session(s, ending, failure_number);
}

}  // namespace

Session::Session(platform::Platform& platform, station::SerialKit& kit)
    : platform(platform),
      kit(kit),
      started(platform.clock.now()),
      started_ms(platform.clock.monotonic_ms()),
      terminal(platform, door_port, kit, station_character) {
    terminal.set_clock_check([this] { check_time_limit(*this); });
    terminal.set_charset(caller_charset_from(platform.environment));
}

void operator_line(Session& s, std::string_view text) {
    platform::Console& console = s.platform.console;
    console.end_line();
    console.print(text);
    console.end_line();
    s.platform.log.write(text.substr(text.starts_with(' ') ? 1 : 0));
}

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
}

}  // namespace brelon::door
