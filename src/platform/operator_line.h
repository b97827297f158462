// A line for the sysop: on the local console, on a row of its own, and in the log. Every
// program and layer says what the operator must know through this one function.
#pragma once

#include <string_view>

#include "platform/console.h"
#include "platform/log.h"

namespace brelon::platform {

// Starts a new console row, prints `text` there and ends the row;
// the log gets `text` without its leading blank.
void write_operator_line(Console& console, Log& log, std::string_view text);

}  // namespace brelon::platform
