#include "door/door_options.h"

#include "door/session.h"

namespace brelon::door {

DoorOptions parse_door_options(std::span<const char* const> arguments) {
    DoorOptions options;
    for (std::string_view argument : arguments) {
        if (argument == "--version") {
            options.action = DoorOptions::Action::show_version;
        } else if (argument == "--help" || argument == "-h") {
            options.action = DoorOptions::Action::show_help;
        } else if (argument.starts_with('-') && argument != "-") {
            options.action = DoorOptions::Action::refuse;
            options.error = "unknown option " + std::string(argument);
            return options;
        } else if (options.drop_file) {
            options.action = DoorOptions::Action::refuse;
            options.error = "one drop file only";
            return options;
        } else {
            options.drop_file = std::string(argument);
        }
    }
    return options;
}

std::string_view door_usage() {
    return "usage: brelon [DROPFILE]\n"
           "       brelon --version | --help\n"
           "  The BBS starts the door for one caller in the node's directory, which holds\n"
           "  BRELON.CFG. The drop file (DOOR.SYS, CALLINFO.BBS or DOOR32.SYS, its format known\n"
           "  by its name in any case) is looked for there, or read from DROPFILE.\n"
           "  See brelon(1) for the environment: BRELON_COM1..4, BRELON_CONSOLE, BRELON_LOG,\n"
           "  BRELON_CHARSET, BRELON_LOCK_DIR, BRELON_REPLY_WAIT_MS.\n";
}

std::string door_version_line() {
    return "brelon " + std::string(version_text);
}

}  // namespace brelon::door
