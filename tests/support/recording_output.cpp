/*
 * Gathers written segments into a current line, moves that line to the finished ones at each line
 * end, and logs page breaks and prompts with the count of lines finished by then. Explicit and
 * automatic prompts share one routine, which takes the next scripted key and restarts the line
 * count.
 */
#include "support/recording_output.h"

namespace brelon::testing {

std::string RecordingOutput::Line::text() const {
    std::string text;
    for (const Segment& segment : segments) {
        text += segment.text;
    }
    return text;
}

std::optional<report::Colour> RecordingOutput::Line::colour_at(std::size_t column) const {
    std::size_t end = 0;
    for (const Segment& segment : segments) {
        end += segment.text.size();
        if (column >= 1 && column <= end) {
            return segment.colour;
        }
    }
    return std::nullopt;
}

void RecordingOutput::write_text(std::string_view text) {
    current_.segments.push_back({colour_, std::string(text)});
}

void RecordingOutput::end_line() {
    lines_.push_back(std::move(current_));
    current_ = {};
    if (page_length_ == 0) {
        return;
    }
    ++line_counter_;
    if (nonstop_) {
        line_counter_ = 0;
    }
    // With a page length of 2, the third line end makes the counter 3 and prompts.
    if (line_counter_ > page_length_) {
        prompt(EventKind::automatic_prompt);
    }
}

void RecordingOutput::new_page() {
    events_.push_back({EventKind::new_page, lines_.size()});
    line_counter_ = 0;
}

void RecordingOutput::paging_prompt() {
    prompt(EventKind::prompt);
}

void RecordingOutput::prompt(EventKind kind) {
    events_.push_back({kind, lines_.size()});
    const char key = answered_ < answers_.size() ? answers_[answered_++] : 'C';
    // A later key other than N, even the default C, switches non-stop off again.
    nonstop_ = key == 'N';
    if (key == 'S') {
        stop_requested_ = true;
    }
    line_counter_ = 0;
}

std::vector<std::string> RecordingOutput::texts() const {
    std::vector<std::string> texts;
    for (const Line& line : lines_) {
        texts.push_back(line.text());
    }
    return texts;
}

}  // namespace brelon::testing
