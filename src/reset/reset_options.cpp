/*
 * Decides from the arguments alone whether the program answers and ends or goes on to its run. The
 * first argument that is not the "--" marker settles the outcome, so the loop moves on only past
 * that marker.
 */
#include "reset/reset_options.h"

#include "platform/command_line.h"
#include "reset/reset_utility.h"

namespace brelon::reset {

std::string_view usage_text() {
    return "usage: quilmar [--help | -h | --version]\n"
           "  Sends the commands of QUILMAR.CFG, in the current directory, to the weather\n"
           "  station on the port WXPORT= names (its endpoint: BRELON_COMn or\n"
           "  BRELON_IO_<HEX>) and shows each answer. Exit status 0 when the commands\n"
           "  reached the station and it answered, else 1.\n"
           "  --help, -h  show this text\n"
           "  --version   show the version\n"
           "  --          end of the options (quilmar takes no arguments)\n";
}

std::optional<int> answer_command_line(std::span<const char* const> command_line, std::ostream& out,
                                       std::ostream& err) {
    // An empty span has no program name to skip, and subspan(1) on it would be undefined.
    const auto arguments = command_line.subspan(command_line.empty() ? 0 : 1);
    bool options_ended = false;
    for (const std::string_view argument : arguments) {
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && (argument == "--help" || argument == "-h")) {
            out << usage_text();
            return 0;
        }
        if (!options_ended && argument == "--version") {
            out << "quilmar " BRELON_VERSION "\n";
            return 0;
        }
        // A lone "-" counts as an argument, not an option, and so does whatever follows "--": "--
        // --help" is refused as an unexpected argument.
        const bool option = !options_ended && argument.starts_with('-') && argument != "-";
        err << platform::command_line_refusal(
            "quilmar",
            option ? platform::unknown_option(argument) : platform::unexpected_argument(argument));
        return platform::command_line_refused;
    }
    return std::nullopt;
}

}  // namespace brelon::reset
