// The local console's side of the session: the status area about the caller, the seconds
// wait of the endings, and the carrier-lost ending.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/platform.h"

namespace brelon::door {

class Session;

// The caller's time is used up: the door takes the time-up ending at once.
class TimeUp : public std::exception {
  public:
    const char* what() const noexcept override { return "time limit reached"; }
};

// The clock check after every counted line end: raises TimeUp when the caller's time is used.
void check_time_limit(Session& session);

// Tells the caller their time has expired; the common ending follows.
void time_up_ending(Session& session);

// Tells the caller they were idle too long (the terminal's IdleTimeout); the common ending
// follows.
void idle_ending(Session& session);

// Clears the local screen and draws the two status rows about the caller at the bottom, black
// on grey; the rows above become the text window, the only part that scrolls.
void draw_status_area(Session& session);

// Blanks the text window (rows 1 to 23, all 80 columns) in the current colours. The cursor
// ends at column 80 of row 23, where the DOS door's 79 blanks a row left it.
void clear_text_window(platform::Console& console);

// Returns after `count` changes of the clock's whole second (more than count - 1 and at most
// count seconds, on the monotonic clock too: a frozen or set-back wall clock cannot hold it).
// What the console holds is written first. A signal to end cuts it short during an ending and
// raises EndRequested otherwise.
void wait_seconds(Session& session, int16_t count);

// The caller hung up (or a signal asked the door to end): closes the door port and tells the
// operator; the common ending follows.
void carrier_lost_ending(Session& session);

}  // namespace brelon::door
