// The report as a bulletin file holds it: the lines a caller's terminal gets, in the caller's
// charsets and the door's colours, without the session's pages, prompts or pauses.
#pragma once

#include <string>
#include <string_view>

#include "door/caller_charset.h"
#include "report/report_output.h"

namespace brelon::door {

// What ends the colours of a bulletin: the terminal's own come back.
inline constexpr std::string_view colours_reset = "\x1b[0m";

class BulletinText final : public report::ReportOutput {
  public:
    // `plain`: no control sequence at all, only text and line ends.
    BulletinText(CallerCharset charset, bool plain) : charset_(charset), plain_(plain) {}

    void set_colour(report::Colour colour) override { colour_ = colour; }
    // The colour's sequence goes before text only when it changes, as a terminal keeps it.
    void write_text(std::string_view text) override;
    void end_line() override;  // CR LF in every charset
    void new_page() override {}
    void paging_prompt() override {}
    bool stop_requested() const override { return false; }
    void clear_stop_request() override {}

    // Everything written, the colours reset at the end when any were set.
    std::string text() const;
    int lines() const { return lines_; }

  private:
    CallerCharset charset_;
    bool plain_;
    report::Colour colour_ = report::Colour::normal;
    std::string_view sent_colour_;  // the sequence in effect; empty before the first
    std::string text_;
    int lines_ = 0;
};

}  // namespace brelon::door
