/*
 * Passes a descriptor's lines to the intake and stops at the end of the input.
 */
#include "bridge/input_source.h"

namespace brelon::bridge {

// Both callbacks hold the intake by reference, so it must outlive the sink.
LineReader::Sink intake_sink(Intake& intake) {
    return {[&intake](std::string_view line) { intake.take_message(line); },
            [&intake] { intake.take_overlong_line(); }};
}

InputSource::InputSource(int fd, std::string name, Intake& intake, platform::Log& log)
    : fd_(fd), name_(std::move(name)), log_(log), sink_(intake_sink(intake)) {}

void InputSource::on_ready() {
    // Testing ended_ first prevents another read and a second log line.
    if (ended_ || reader_.read_from(fd_, sink_) == LineReader::State::open) {
        return;
    }
    ended_ = true;
    log_.write(name_ +
               " ended: no more readings come; the bridge goes on answering from the "
               "readings it keeps");
}

}  // namespace brelon::bridge
