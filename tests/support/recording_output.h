// A recording stand-in for the door's output primitives: keeps every written segment with
// its colour, line by line, and every page break and paging prompt in order; prompts are
// answered from a script, and a page length makes end_line prompt as the real one does.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_output.h"

namespace brelon::testing {

class RecordingOutput final : public report::ReportOutput {
  public:
    struct Segment {
        report::Colour colour;
        std::string text;
        bool operator==(const Segment&) const = default;
    };

    struct Line {
        std::vector<Segment> segments;
        std::string text() const;
        // The colour the text at `column` (from 1) was written in; none past the line's end.
        std::optional<report::Colour> colour_at(std::size_t column) const;
    };

    enum class EventKind { new_page, prompt, automatic_prompt };
    struct Event {
        EventKind kind;
        std::size_t lines_before;  // lines ended before the event
        bool operator==(const Event&) const = default;
        friend std::ostream& operator<<(std::ostream& os, const Event& event) {
            const char* names[] = {"new page", "prompt", "automatic prompt"};
            return os << names[static_cast<int>(event.kind)] << " after " << event.lines_before
                      << " lines";
        }
    };

    void set_colour(report::Colour colour) override { colour_ = colour; }
    void write_text(std::string_view text) override;
    void end_line() override;
    void new_page() override;
    void paging_prompt() override;
    bool stop_requested() const override { return stop_requested_; }
    void clear_stop_request() override {
        stop_requested_ = false;
        ++stop_clears_;
    }

    // Prompts take their keys from `keys` in order ("S" stop, "N" non-stop, anything else
    // goes on); once the keys run out every prompt goes on.
    void answer_prompts(std::string keys) { answers_ = std::move(keys); }
    // 0 (the default) never prompts from end_line; n prompts at the (n+1)th line end.
    void set_page_length(std::size_t lines) { page_length_ = lines; }
    // Stands for an S left over from a prompt before the code under test ran.
    void request_stop() { stop_requested_ = true; }

    const std::vector<Line>& lines() const { return lines_; }
    std::vector<std::string> texts() const;
    const std::vector<Event>& events() const { return events_; }
    // Segments written after the last line end.
    const Line& unfinished() const { return current_; }
    int stop_clears() const { return stop_clears_; }

  private:
    void prompt(EventKind kind);

    report::Colour colour_ = report::Colour::normal;
    Line current_;
    std::vector<Line> lines_;
    std::vector<Event> events_;
    std::string answers_;
    std::size_t answered_ = 0;
    std::size_t page_length_ = 0;
    std::size_t line_counter_ = 0;
    bool nonstop_ = false;
    bool stop_requested_ = false;
    int stop_clears_ = 0;
};

}  // namespace brelon::testing
