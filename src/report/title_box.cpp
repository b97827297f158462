/*
 * Measures the title and headers once and derives each row's blanks and rules from that one
 * geometry, so the bars line up from the top rule to the bottom one. Measuring comes first because
 * it also cuts overlong headers, which the rows then print. After each row but the last the stop
 * request is checked, and a stop leaves the box unfinished.
 */
#include "report/title_box.h"

#include <algorithm>

namespace brelon::report {

namespace {

struct BoxGeometry {
    std::size_t text_width;  // the widest text, at most 72
    std::size_t margin;      // blanks in front of the box
    std::size_t inner;       // columns between the box's bars
};

// The title sets the least width, 26. Comparing with the width so far still finds each overlong
// header, as that width never passes 72.
BoxGeometry measure(std::array<std::string, 3>& headers) {
    std::size_t width = report_title.size();
    for (std::string& header : headers) {
        if (header.size() > width) {
            width = header.size();
            if (width > longest_header) {
                width = longest_header;
                header.resize(longest_header);
            }
        }
    }
    // Rounding down widens the box for an odd width: 26 gives margin 24 and inner 28, 27 gives 23
    // and 30, 72 gives 1 and 74.
    const std::size_t margin = (74 - width) / 2;
    return {width, margin, 76 - 2 * margin};
}

// False once the caller answered S at a prompt, also one shown inside the last line end.
bool go_on(const ReportOutput& out) {
    return !out.stop_requested();
}

bool centred_row(ReportOutput& out, const BoxGeometry& box, std::string_view text) {
    // A text that fills the box still gets a blank on each side. An odd remainder goes to the
    // right: 5 characters in 28 columns get 11 blanks before and 12 after.
    const std::size_t pad = box.inner > text.size() ? box.inner - text.size() : 1;
    const std::size_t extra = pad % 2;
    const std::size_t half = std::max<std::size_t>(pad / 2, 1);
    out.set_colour(Colour::light_cyan);
    out.write_text(std::string(box.margin, ' ') + cp437::vertical);
    out.set_colour(Colour::bright_white);
    out.write_text(std::string(half, ' ') + std::string(text) + std::string(half + extra, ' '));
    out.set_colour(Colour::light_cyan);
    out.write_line(std::string(1, cp437::vertical));
    return go_on(out);
}

std::string rule(std::size_t count) {
    return std::string(count, cp437::double_horizontal);
}

// 77 columns; the middle tee sits at column 39, where the temperature table's bar starts.
std::string bottom_line(const BoxGeometry& box) {
    const std::size_t half = (box.text_width + 1) / 2;
    // At margin 1 the box's sides fall on the rule's own ends, and margin - 2 below would wrap
    // around.
    if (box.margin == 1) {
        return std::string(" ") + cp437::double_left_end + rule(half) + cp437::double_down_tee +
               rule(half + 1) + cp437::double_right_end;
    }
    return std::string(" ") + cp437::double_top_left + rule(box.margin - 2) + cp437::double_up_tee +
           rule(half) + cp437::double_down_tee + rule(half + 1) + cp437::double_up_tee +
           rule(box.margin - 2) + cp437::double_top_right;
}

}  // namespace

void draw_title_box(ReportOutput& out, std::array<std::string, 3>& headers,
                    const readings::StationReadings& readings) {
    const BoxGeometry box = measure(headers);

    out.set_colour(Colour::light_cyan);
    out.write_line(std::string(box.margin, ' ') + cp437::double_top_left + rule(box.inner) +
                   cp437::double_top_right);
    if (!go_on(out) || !centred_row(out, box, report_title)) {
        return;
    }
    for (const std::string& header : headers) {
        if (!header.empty() && !centred_row(out, box, header)) {
            return;
        }
    }
    // The width is at least 26, so the subtraction cannot wrap.
    const std::string date_and_time = readings.station_date +
                                      std::string(box.text_width - 16, ' ') +
                                      std::string(readings.reply("ATRT"));
    if (!centred_row(out, box, date_and_time)) {
        return;
    }
    out.set_colour(Colour::light_cyan);
    out.write_line(bottom_line(box));
}

}  // namespace brelon::report
