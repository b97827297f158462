// quilmar's command line. The utility takes no operands (QUILMAR.CFG in the current directory
// and the environment steer the run); --help and --version answer and end the program.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string_view>

namespace brelon::reset {

// The usage synopsis --help prints.
std::string_view usage_text();

// Reads the command line as main() has it, the program's name first. nullopt: run the
// utility. Otherwise the exit status to end with at once: 0 after --help (usage on `out`) or
// --version ("quilmar" and the package's version on `out`), whichever comes first; 2 after an
// unknown option or any argument (one line naming it and the pointer to --help, on `err`).
std::optional<int> answer_command_line(std::span<const char* const> command_line, std::ostream& out,
                                       std::ostream& err);

}  // namespace brelon::reset
