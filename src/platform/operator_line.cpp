/*
 * Gives the operator one text twice, on the console and then in the log, through two halves that
 * also work apart.
 */
#include "platform/operator_line.h"

namespace brelon::platform {

void write_operator_line(Console& console, Log& log, std::string_view text, OperatorRow row) {
    show_operator_line(console, text, row);
    log_operator_line(log, text);
}

std::string missing_file_text(std::string_view name, std::string_view directory) {
    return " No " + std::string(name) + " in " + std::string(directory) + ".";
}

void log_operator_line(Log& log, std::string_view text) {
    // Only one blank is dropped: " No A" is logged as "No A", and an empty text as an empty line.
    log.write(text.substr(text.starts_with(' ') ? 1 : 0));
}

void show_operator_line(Console& console, std::string_view text, OperatorRow row) {
    if (row == OperatorRow::fresh) {
        console.end_line();
    }
    console.print(text);
    console.end_line();
}

}  // namespace brelon::platform
