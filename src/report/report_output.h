// The output primitives as the weather report sees them: coloured text to the caller and the
// local console at once, line ends that count towards the paging prompt, and the prompt.
#pragma once

#include <string_view>

namespace brelon::report {

enum class Colour { green, light_cyan, yellow, bright_white, normal };

class ReportOutput {
  public:
    virtual ~ReportOutput() = default;
    // Selects the colour of the texts that follow; nothing is sent yet.
    virtual void set_colour(Colour colour) = 0;
    // Text (code page 437, byte for byte) to the caller and the local console, no line end.
    virtual void write_text(std::string_view text) = 0;
    // A line end on both screens; counts the line and may show the paging prompt.
    virtual void end_line() = 0;
    void write_line(std::string_view text) {
        write_text(text);
        end_line();
    }
    // Clears the caller's screen and the local text window.
    virtual void new_page() = 0;
    // Asks the caller whether to go on: [C]ontinue, [S]top, [N]onstop.
    virtual void paging_prompt() = 0;
    // True once the caller answered S at a prompt since the request was last cleared.
    virtual bool stop_requested() const = 0;
    virtual void clear_stop_request() = 0;
};

}  // namespace brelon::report
