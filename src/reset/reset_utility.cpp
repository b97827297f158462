/*
 * Reads the port settings and the commands from one file in a single pass, sends each command and
 * judges the run by the answers. The settings reader stops at the first command line and leaves
 * the file open, and the sending loop reads on from there. ResetRun wraps this in one sequence:
 * steps, then a closing text or failure report, then the clean-up and a log line. The run's text
 * goes through one LineWatchConsole, whose record of line starts and line ends lets the steps keep
 * their output on separate lines.
 */
#include "reset/reset_utility.h"

#include <new>
#include <stdexcept>

#include "config/door_config.h"
#include "platform/failures.h"
#include "platform/operator_line.h"
#include "platform/text.h"
#include "station/ports.h"

namespace brelon::reset {

namespace {

// Matched case-sensitively, so lines must be upper-cased before they are compared with it.
constexpr std::string_view command_key = "COMMAND=";
constexpr std::string_view command_prefix = "AT";
constexpr int failure_pause_seconds = 3;

// Console colours, DOS numbers.
constexpr int black = 0;
constexpr int light_grey = 7;
constexpr int light_cyan = 11;
constexpr int bright_white = 15;

// Why a run did not reset the station.
enum class Failure {
    // The order must match failure_reports, which report_failure() indexes with these values.
    config_missing,
    config_invalid,
    station_fossil_refused,
    station_not_opened,
    station_silent,
};

// By Failure.
constexpr std::string_view failure_reports[] = {
    " Unable to locate configuration file.",
    " Configuration file in wrong format.",
    " Unable to initialize WEATHER FOSSIL port.",
    " Unable to open the weather station's port.",
    " The weather station answered none of the commands.",
};

// One run of the utility; owns what the run holds open.
class ResetRun {
  public:
    ResetRun(platform::Platform& platform, station::SerialKit& kit,
             std::string_view log_lines_lost_notice)
        : p_(platform),
          kit_(kit),
          console_(platform.console),
          log_lines_lost_notice_(log_lines_lost_notice) {}

    // True when the commands reached the station and it answered (or there were none).
    bool run() {
        // Becomes true only after the closing text is out, so a failure or signal before that
        // yields exit status 1.
        bool reset = false;
        std::string result;
        try {
            if (run_steps()) {
                console_.end_line();
                console_.print(closing_text);
                console_.end_line();
                reset = true;
                result = "the station is reset";
            } else {
                result = std::string(report_failure());
            }
        } catch (const platform::EndRequested&) {
            // A signal ends the run at once, through its end of run.
            result = "ended by a signal";
        } catch (const platform::RunTimeFailure& failure) {
            result = trapped(failure.number());
        } catch (const std::bad_alloc&) {
            result = trapped(platform::failure::out_of_memory);
        } catch (const std::length_error&) {
            result = trapped(platform::failure::out_of_string_space);
        } catch (...) {
            result = trapped(platform::failure::internal_error);
        }
        // Runs after success, failure report and caught exception alike, and before the log line
        // is written.
        end_of_run();
        p_.log.write("run: " + std::to_string(count_.sent) + " commands sent, " +
                     std::to_string(count_.answered) + " answered: " + result);
        return reset;
    }

  private:
    // From looking for the file to closing the station port; false when the run goes to the
    // failure report, failure_ saying why.
    bool run_steps() {
        const std::optional<std::string> found = p_.files.find(config_file_name);
        if (!found) {
            failure_ = Failure::config_missing;
            return false;
        }
        settings_ = read_station_settings(p_.files, *found);
        // On this way out the file is still open; end_of_run() closes it.
        if (!settings_.valid()) {
            failure_ = Failure::config_invalid;
            return false;
        }

        // The screen is cleared only once the settings are usable, so the two configuration
        // failures are reported below whatever was already on it.
        console_.clear_screen();
        console_.set_colours(bright_white, black);
        console_.print(std::string(" ")
                           .append(program_name)
                           .append(", Version ")
                           .append(version_text)
                           .append(rights_notice));
        console_.end_line();
        console_.end_line();
        console_.set_colours(light_cyan, black);
        console_.print(" " + kit_.serial_identification());
        console_.end_line();
        console_.end_line();
        console_.set_colours(light_grey, black);
        show_log_lines_lost(platform::OperatorRow::at_cursor);

        const station::OpeningResult opened =
            station::open_port(kit_, settings_.station_port, station::PortRole::station).result;
        if (opened != station::OpeningResult::opened) {
            // The kit has said why, naming the port.
            failure_ = opened == station::OpeningResult::refused ? Failure::station_fossil_refused
                                                                 : Failure::station_not_opened;
            return false;
        }
        // Commands reach the exchange through state_, so it must be the same object whose
        // outgoing_text send_all_commands() fills.
        station::StationExchange exchange({.line = kit_,
                                           .station_port = settings_.station_port,
                                           .console = console_,
                                           .keyboard = p_.keyboard,
                                           .clock = p_.clock,
                                           .end_request = p_.end_request,
                                           .cycle_ms = kit_.reply_wait_ms(),
                                           .echo = station::CommandEcho::shown},
                                          state_);
        count_ = send_all_commands(exchange, state_, settings_, console_);
        // Closed before the verdict, so the port is not held while a failure report is shown.
        kit_.serial_close();
        // One answer is enough: 3 sent and 1 answered passes, 3 sent and 0 answered fails. With
        // nothing sent, silence proves nothing and the run passes.
        if (count_.sent > 0 && count_.answered == 0) {
            failure_ = Failure::station_silent;
            return false;
        }
        return true;
    }

    // Shows the failure on the console and returns the wording for the log.
    std::string trapped(int number) {
        failure_trap(number);
        return "run-time failure " + std::to_string(number);
    }

    // The failure report; returns its message without the leading blank.
    std::string_view report_failure() {
        // Meaningful only after run_steps() returned false, since each of its false returns sets
        // failure_ first.
        const std::string_view message = failure_reports[static_cast<std::size_t>(failure_)];
        console_.end_line();
        console_.print(message);
        console_.end_line();
        if (failure_ == Failure::config_missing) {
            platform::write_operator_line(
                console_, p_.log,
                platform::missing_file_text(config_file_name, p_.files.directory()),
                platform::OperatorRow::at_cursor);
        }
        console_.end_line();
        // The view points into the constant table, so it stays valid after the call. The blank
        // indents the screen text and would stand doubled after the log line's ": ".
        return message.substr(message.starts_with(' ') ? 1 : 0);
    }

    // Called from inside run()'s catch handlers, where the neighbouring handlers no longer apply:
    // an exception let out here would leave run() and skip end_of_run().
    void failure_trap(int number) {
        try {
            console_.finish_line();
            console_.print(platform::error_type_text(number));
            console_.end_line();
            pause_seconds(p_, failure_pause_seconds);
        } catch (...) {
            // A signal during the pause only cuts it short.
        }
    }

    // Once: under the title, or at the end of a run that never showed it.
    void show_log_lines_lost(platform::OperatorRow row) {
        // Clearing the text is what marks the notice as shown, so the call in end_of_run() prints
        // nothing after a run that got as far as the title.
        if (!log_lines_lost_notice_.empty()) {
            platform::show_operator_line(console_, log_lines_lost_notice_, row);
            log_lines_lost_notice_.clear();
        }
    }

    // Each console or port step has its own try, so one that fails does not keep the later ones
    // from running, and nothing escapes the noexcept function, which would terminate the program.
    void end_of_run() noexcept {
        try {
            console_.finish_line();
            show_log_lines_lost(platform::OperatorRow::at_cursor);
            console_.end_line();
        } catch (...) {
        }
        try {
            kit_.serial_close();
        } catch (...) {
        }
        settings_.file.reset();
        try {
            console_.set_colours(light_grey, black);
        } catch (...) {
        }
    }

    platform::Platform& p_;
    station::SerialKit& kit_;
    LineWatchConsole console_;
    std::string log_lines_lost_notice_;
    Failure failure_ = Failure::config_missing;
    StationSettings settings_;
    station::ExchangeState state_;
    CommandCount count_;
};

}  // namespace

void LineWatchConsole::clear_screen() {
    inner_.clear_screen();
    at_line_start_ = true;
}

void LineWatchConsole::move_cursor(int row, int column) {
    inner_.move_cursor(row, column);
    // Columns count from 1, so column 1 is the start of a line.
    at_line_start_ = column == 1;
}

void LineWatchConsole::print(std::string_view text) {
    inner_.print(text);
    // Printing an empty text leaves the cursor where it was, so the line start still holds.
    if (!text.empty()) {
        at_line_start_ = false;
    }
}

void LineWatchConsole::end_line() {
    inner_.end_line();
    at_line_start_ = true;
    ++line_ends_;
}

// Goes through end_line(), so a line finished here is counted in line_ends_ too.
void LineWatchConsole::finish_line() {
    if (!at_line_start_) {
        end_line();
    }
}

// The key must open the line. "COMMAND= Z0 X" gives "ATZ0": blanks trimmed, cut at the next blank,
// prefix added; "COMMAND=ATZ" gives "ATZ" unchanged.
std::string parse_command_line(std::string_view line) {
    if (!line.starts_with(command_key) || line.size() <= command_key.size()) {
        return {};
    }
    std::string_view command = platform::trimmed_blanks(line.substr(command_key.size()));
    if (command.empty()) {
        return {};
    }
    // Without a blank find() returns npos, and substr() then keeps the whole text.
    command = command.substr(0, command.find(' '));
    if (command.starts_with(command_prefix)) {
        return std::string(command);
    }
    return std::string(command_prefix) + std::string(command);
}

// Zero in any of the three fields rejects the file; parity and stop bits are not tested.
bool StationSettings::valid() const {
    return station_port.port != 0 && station_port.baud != 0 && station_port.data_bits != 0;
}

StationSettings read_station_settings(const platform::FileSystem& files, const std::string& name) {
    StationSettings settings;
    settings.file = files.open_text(name);
    while (std::optional<std::string> line = settings.file->read_line()) {
        std::string upper = platform::ascii_upper_cased(*line);
        // Each line is offered as a station key before the command test, the line that ends the
        // settings included.
        config::apply_station_key(upper, settings.station_port);
        // The key may stand anywhere here, while parse_command_line() wants it at the start: "X
        // COMMAND=ATZ" ends the settings but sends nothing.
        if (upper.find(command_key) != std::string::npos) {
            settings.first_command_line = std::move(upper);
            break;
        }
    }
    return settings;
}

void pause_seconds(platform::Platform& p, int seconds) {
    p.console.flush();
    // Counted in tenths of a second: 3 seconds make 30.
    platform::CountedPause pause(p.clock, seconds * 10, 100);
    while (!pause.over()) {
        platform::check_end_request(p.end_request);
        if (!p.keyboard.take_key().empty()) {
            return;
        }
        // Asked anew each time: a keyboard that has gone away has no descriptor any more.
        const int wake[] = {p.end_request.descriptor(), p.keyboard.descriptor()};
        // A signal or a key ends the sleep early, and the next turn of the loop then finds out
        // which it was.
        pause.sleep(wake);
    }
}

CommandCount send_all_commands(station::StationExchange& exchange, station::ExchangeState& state,
                               StationSettings& settings, LineWatchConsole& console) {
    CommandCount count;
    auto send = [&](std::string_view line) {
        // The exchange sends what stands in outgoing_text, so it is filled before send_command().
        // A line without a command leaves it empty and is neither sent nor counted.
        state.outgoing_text = parse_command_line(line);
        if (state.outgoing_text.empty()) {
            return;
        }
        exchange.send_command();
        ++count.sent;
        // Taken after send_command(), whose echo of the command ends a line itself and would
        // otherwise pass for the answer's line end.
        const long ends_before = console.line_ends();
        if (exchange.read_reply() == station::ReplyOutcome::answered) {
            ++count.answered;
        }
        // Each answer takes a line of its own: one cut short by a key or by the station falling
        // silent leaves its line open, and a silent station shows nothing at all.
        if (console.line_ends() == ends_before) {
            console.end_line();
        }
    };
    // Bytes already waiting on the line would otherwise be read as the first command's answer.
    exchange.drain_station_input();
    // Empty when the file holds no command line; nothing is sent then.
    send(settings.first_command_line);
    if (settings.file) {
        while (std::optional<std::string> line = settings.file->read_line()) {
            send(platform::trimmed_blanks(platform::ascii_upper_cased(*line)));
        }
    }
    settings.file.reset();
    return count;
}

int run_reset_utility(platform::Platform& platform, station::SerialKit& kit,
                      std::string_view log_lines_lost_notice) {
    // Exceptions from the run's steps are caught inside run(), so such a failure comes back as
    // exit status 1.
    return ResetRun(platform, kit, log_lines_lost_notice).run() ? 0 : 1;
}

}  // namespace brelon::reset
