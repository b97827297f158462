#include "platform/operator_line.h"

namespace brelon::platform {

void write_operator_line(Console& console, Log& log, std::string_view text) {
    console.end_line();
    console.print(text);
    console.end_line();
    log.write(text.substr(text.starts_with(' ') ? 1 : 0));
}

}  // namespace brelon::platform
