// The door's command line: `brelon [--] [DROPFILE]`, `brelon --bulletin FILE [--charset SET]
// [--plain]`, `brelon --version`, `brelon --help`.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "door/bulletin.h"

namespace brelon::door {

struct DoorOptions {
    enum class Action { run, show_version, show_help, refuse };
    Action action = Action::run;
    std::optional<std::string> drop_file;     // read instead of looking in the current directory
    std::optional<BulletinRequest> bulletin;  // a bulletin to write instead of a session
    std::string error;                        // why the command line was refused
};

// `arguments` without the program's name.
DoorOptions parse_door_options(std::span<const char* const> arguments);

std::string_view door_usage();
std::string door_version_line();  // "brelon " and the package's version

}  // namespace brelon::door
