// The local console's side of the session: the status area about the caller at the bottom of
// the screen, and the text window above it.
#pragma once

#include <string_view>

#include "door/drop_file.h"
#include "platform/platform.h"

namespace brelon::door {

inline constexpr std::string_view title = "the Weather Station";

// Clears the local screen and draws the two status rows about the caller at the bottom, black
// on grey; the rows above become the text window, the only part that scrolls. `remote`: the
// caller is on a line (its port and speed are shown), else the session is in local mode.
void draw_status_area(platform::Platform& platform, const CallerInfo& caller, bool remote);

// Blanks the text window (rows 1 to 23, all 80 columns) in the current colours. The cursor
// ends at column 80 of row 23, where the DOS door's 79 blanks a row left it.
void clear_text_window(platform::Console& console);

}  // namespace brelon::door
