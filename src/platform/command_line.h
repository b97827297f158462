// The words every program's command line refuses with, so a bad option reads the same in the
// door, quilmar, station-sim and the bridge: "PROGRAM: --baud: 'abc' is not a number", then
// "Try 'PROGRAM --help'.", and exit status 2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelon::platform {

// The exit status of a refused command line.
inline constexpr int command_line_refused = 2;

// What standard error shows for a refused command line: `why` on the program's line, then the
// pointer to --help.
std::string command_line_refusal(std::string_view program, std::string_view why);

// The reasons, each naming the option or the bad value.
std::string unknown_option(std::string_view option);         // "--x: unknown option"
std::string option_needs_value(std::string_view option);     // "--baud: needs a value"
std::string option_given_twice(std::string_view option);     // "--database: given twice"
std::string unexpected_argument(std::string_view argument);  // "'x': unexpected argument"
// "--baud: 'abc' is not a number" or, for a number outside [lowest, highest],
// "--listen: '70000' is not from 0 to 65535" (no highest: "'0' is not 1 or more", or for one
// too large to hold, "is not a number this program can take").
std::string bad_number(std::string_view option, std::string_view value, long lowest,
                       std::optional<long> highest);

// A whole decimal number within [lowest, highest] (no highest: no upper bound), else nullopt.
std::optional<long> whole_number_within(std::string_view text, long lowest,
                                        std::optional<long> highest);

}  // namespace brelon::platform
