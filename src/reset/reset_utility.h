// The reset utility: sends the commands of QUILMAR.CFG to the weather station one at a time,
// showing each command and the station's answer, to put the station into a known state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "station/exchange.h"
#include "station/port_settings.h"
#include "station/serial_kit.h"

namespace brelon::reset {

inline constexpr std::string_view program_name = "QUILMAR";
// The title line's version, which --version does not print: that is the package's.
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

// Waits about `seconds` seconds, counted in tenths of the time of day and bounded on the
// monotonic clock (a frozen or set-back wall clock cannot hold it); a key press ends it early.
// What the console holds is written first. Raises EndRequested when a signal asks the program
// to end.
void pause_seconds(platform::Platform& platform, int seconds);

// Passes everything on to `inner` and notes whether the cursor stands at the start of a line,
// so that a command shown after an answer that was cut short still gets a line of its own.
class LineWatchConsole final : public platform::Console {
  public:
    explicit LineWatchConsole(platform::Console& inner) : inner_(inner) {}
    void clear_screen() override;
    void move_cursor(int row, int column) override;
    void set_colours(int foreground, int background) override {
        inner_.set_colours(foreground, background);
    }
    void print(std::string_view text) override;
    void end_line() override;
    void confine_scrolling(int top_row, int bottom_row) override {
        inner_.confine_scrolling(top_row, bottom_row);
    }
    void release_scrolling() override { inner_.release_scrolling(); }
    void flush() override { inner_.flush(); }
    // How many lines were ended through this console so far.
    long line_ends() const { return line_ends_; }
    // Ends the line when something stands on it.
    void finish_line();

  private:
    platform::Console& inner_;
    bool at_line_start_ = true;
    long line_ends_ = 0;
};

// The command section: the line that ended the settings as it was read, then every later line
// upper-cased and trimmed of blanks at both ends. Each command is shown, sent and answered
// (`exchange` shows the commands and writes on `console`) before the next line is read; each
// answer ends with a line end, an empty or cut-short one too. The file is closed at the end. Raises
// RunTimeFailure when the file cannot be read, EndRequested when a signal asks the program to end.
struct CommandCount {
    int sent = 0;
    int answered = 0;  // got at least one byte within its read's first cycle
};
CommandCount send_all_commands(station::StationExchange& exchange, station::ExchangeState& state,
                               StationSettings& settings, LineWatchConsole& console);

// The whole run: QUILMAR.CFG read, the title, the station port opened on `kit`, every command
// sent, the closing line; or a failure report, the run-time failure trap, or a signal's end.
// Every way out leaves the port and the file closed and the console grey on black. Returns the
// exit status: 0 only when the port opened and the commands went out with at least one
// answered (or there were none to send), else 1 (the closing line is then not shown).
// `log_lines_lost_notice`, the operator line saying the log writes nowhere, is shown once,
// under the title or at the run's end.
int run_reset_utility(platform::Platform& platform, station::SerialKit& kit,
                      std::string_view log_lines_lost_notice = {});

}  // namespace brelon::reset
