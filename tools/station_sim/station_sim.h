// station-sim: a weather station on a pty or a loopback TCP port, answering the commands the
// door and the reset utility send, with the troubles of real lines on request.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brelon::station_sim {

struct Options {
    enum class Action { run, show_help, show_version };
    Action action = Action::run;
    std::optional<int> listen_port;  // serve TCP on 127.0.0.1; otherwise a new pty
    std::string replies_file;        // COMMAND<TAB>REPLY lines replacing or adding replies
    bool cr_only = false;            // end replies with CR alone instead of CR LF
    int baud = 0;                    // pace bytes both ways at this line rate; 0 no pacing
    int latency_ms = 0;              // delay before each answer
    bool silent = false;             // never answer
    std::string log_file;            // every command received, one a line, in order
    std::string wire_file;           // every byte received, as it came
    std::set<std::string> ignored;   // commands never answered
    // After this many commands, the next answer stops after its first half: for stall_ms
    // milliseconds, then the rest follows; without stall_ms nothing more is ever answered.
    std::optional<int> stall_after;
    std::optional<int> stall_ms;
    std::optional<int> exit_after;  // the station vanishes after answering this many commands
    std::optional<std::string> second_line;  // a further line sent with every answer
    // The first answer never ends: one byte every trickle_ms milliseconds, for ever.
    std::optional<int> trickle_ms;
};

// Reads the command line; nullopt with `error` (naming the option or the value) set when it
// cannot be used. --help, -h and --version end the reading where they stand; "--" ends the
// options, and station-sim takes no arguments after it.
std::optional<Options> parse_options(int argc, char** argv, std::string& error);
std::string_view usage();

// What the station answers, by command, case included.
class ReplyTable {
  public:
    ReplyTable();  // the default weather picture
    // Reads COMMAND<TAB>REPLY lines (a line without a tab gives an empty reply; empty lines and
    // lines starting with # are skipped). Replies take \r, \n, \t, \\ and \xHH escapes.
    // False with `error` set when the file cannot be read.
    bool load(const std::string& path, std::string& error);
    // The answer line without its ending; unknown commands get "OK".
    std::string reply(const std::string& command) const;

  private:
    std::map<std::string, std::string> replies_;
};

// Replaces the escapes a reply file may hold by their bytes.
std::string unescape(std::string_view text);

}  // namespace brelon::station_sim
