// The box at the top of the weather report: the title, the door's header texts and the
// station's date and time, centred on the 77-column report; also the box-drawing codes
// (code page 437) that the box and the report body share.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "readings/station_readings.h"
#include "report/report_output.h"

namespace brelon::report {

namespace cp437 {
inline constexpr char vertical = '\xB3';             // 179
inline constexpr char double_right_end = '\xB5';     // 181: double rule meets a bar
inline constexpr char double_top_right = '\xB8';     // 184
inline constexpr char double_bottom_right = '\xBE';  // 190
inline constexpr char double_left_end = '\xC6';      // 198: a bar meets a double rule
inline constexpr char double_horizontal = '\xCD';    // 205
inline constexpr char double_up_tee = '\xCF';        // 207: bar ends on a double rule
inline constexpr char double_down_tee = '\xD1';      // 209: bar starts under a rule
inline constexpr char double_bottom_left = '\xD4';   // 212
inline constexpr char double_top_left = '\xD5';      // 213
inline constexpr char double_cross = '\xD8';         // 216
}  // namespace cp437

inline constexpr std::string_view report_title = "CURRENT WEATHER CONDITIONS";
// A header longer than this is cut to it, so the box still fits the report's width.
inline constexpr std::size_t longest_header = 72;

// Draws the box, one line at a time, ending on the line that becomes the top rule of the
// temperature table. A header over 72 characters is cut in `headers` itself; empty headers
// get no row. Stops after the line at which the caller asked to stop (out.stop_requested()).
void draw_title_box(ReportOutput& out, std::array<std::string, 3>& headers,
                    const readings::StationReadings& readings);

}  // namespace brelon::report
