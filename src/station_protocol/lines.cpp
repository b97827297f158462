/*
 * Turns received bytes into commands one at a time and puts line endings on replies. A caller
 * feeds take() byte by byte and reads command() when it reports one, before the next byte clears
 * it.
 */
#include "station_protocol/lines.h"

namespace brelon::station_protocol {

Gathered CommandLines::take(char byte) {
    if (ended_) {
        command_.clear();
        ended_ = false;
    }
    // In "A\r\n" the CR has already ended the command, so its LF is swallowed here; otherwise it
    // would end a second, empty command.
    if (byte == '\n' && after_cr_) {
        after_cr_ = false;
        return Gathered::nothing;
    }
    after_cr_ = byte == '\r';
    if (byte == '\r' || byte == '\n') {
        ended_ = true;
        if (overlong_) {
            overlong_ = false;
            return Gathered::discarded;
        }
        return Gathered::command;
    }
    if (overlong_) {
        return Gathered::nothing;
    }
    // With a bound of 4 and Overlong::cut, "ABCDE" ends as the command "ABCD".
    if (command_.size() < bound_.bytes) {
        command_ += byte;
    } else if (bound_.overlong == Overlong::discard) {
        // Nothing of the line is kept: a part of it must never be taken for a command.
        overlong_ = true;
        command_.clear();
    }
    return Gathered::nothing;
}

void CommandLines::forget() {
    command_.clear();
    ended_ = false;
    after_cr_ = false;
    overlong_ = false;
}

std::string_view ending_text(LineEnding ending) {
    return ending == LineEnding::cr ? "\r" : "\r\n";
}

std::string framed(std::string_view reply, LineEnding ending) {
    std::string line(reply);
    line += ending_text(ending);
    return line;
}

}  // namespace brelon::station_protocol
