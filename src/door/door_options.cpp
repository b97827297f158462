#include "door/door_options.h"

#include "door/session.h"
#include "platform/command_line.h"

namespace brelon::door {

namespace {

DoorOptions refused(std::string why) {
    DoorOptions options;
    options.action = DoorOptions::Action::refuse;
    options.error = std::move(why);
    return options;
}

}  // namespace

DoorOptions parse_door_options(std::span<const char* const> arguments) {
    DoorOptions options;
    bool options_ended = false;  // after "--" a drop file may begin with '-'
    for (std::string_view argument : arguments) {
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument == "--version") {
            options.action = DoorOptions::Action::show_version;
        } else if (!options_ended && (argument == "--help" || argument == "-h")) {
            options.action = DoorOptions::Action::show_help;
        } else if (!options_ended && argument.starts_with('-') && argument != "-") {
            return refused(platform::unknown_option(argument));
        } else if (options.drop_file) {
            return refused(platform::unexpected_argument(argument) + " (one drop file only)");
        } else {
            options.drop_file = std::string(argument);
        }
    }
    return options;
}

std::string_view door_usage() {
    return "usage: brelon [--] [DROPFILE]\n"
           "       brelon --version | --help | -h\n"
           "  The BBS starts the door for one caller in the node's directory, which holds\n"
           "  BRELON.CFG. The drop file (DOOR.SYS, CALLINFO.BBS or DOOR32.SYS, its format\n"
           "  known by its name in any case) is looked for there, or read from DROPFILE.\n"
           "  --help, -h  show this text\n"
           "  --version   show the version\n"
           "  --          end of the options: a DROPFILE after it may begin with '-'\n"
           "  See brelon(1) for the environment: BRELON_COM1..4, BRELON_CONSOLE,\n"
           "  BRELON_LOG, BRELON_CHARSET, BRELON_LOCK_DIR, BRELON_REPLY_WAIT_MS.\n";
}

std::string door_version_line() {
    return "brelon " BRELON_VERSION;
}

}  // namespace brelon::door
