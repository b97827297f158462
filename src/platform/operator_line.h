// A line for the sysop: on the local console, on a row of its own, and in the log. Every
// program and layer says what the operator must know through this module.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/log.h"

namespace brelon::platform {

// Where an operator line starts on the console.
enum class OperatorRow {
    fresh,      // on a new row (the usual: the cursor may stand anywhere)
    at_cursor,  // where the cursor stands, already at a row's start (under a drawn status area)
};

// Shows `text` on the console and ends its row; the log gets `text` without its leading blank.
void write_operator_line(Console& console, Log& log, std::string_view text,
                         OperatorRow row = OperatorRow::fresh);

// The two halves of write_operator_line, for a line logged when it happens and shown once the
// screen can show it (the status area, drawn later, clears the screen).
void log_operator_line(Log& log, std::string_view text);

// The operator's line for a file that is not where it was looked for: " No NAME in DIRECTORY."
std::string missing_file_text(std::string_view name, std::string_view directory);
void show_operator_line(Console& console, std::string_view text,
                        OperatorRow row = OperatorRow::fresh);

}  // namespace brelon::platform
