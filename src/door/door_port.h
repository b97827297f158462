// The caller's line (the door port): its settings from the environment (WCPORTID, WCIRQID,
// COMBASE), the drop file and the configuration, and its opening and closing through the kit.
#pragma once

#include "station/serial_kit.h"

namespace brelon::door {

class Session;

// Fills the door port from the environment, the drop file and the configuration, opens it
// unless the session is local, and draws the local status area. The answer is the opening's,
// its notice to be shown once the status area is drawn (drawing it clears the screen). A missing
// WCPORTID or WCIRQID is reported on the console only (the status area then clears it). A drop file
// that names the caller's line (DOOR32.SYS) needs none of them: the port is that line. A door port
// the FOSSIL driver refuses attaches no caller.
station::PortOpening prepare_door_port(Session& session);

// Opens the caller's line with the session's door port settings, with carrier watch 2, and
// attaches the caller to the terminal unless the port is 0 or the driver refused it. While a
// port above 0 is open, the caller hanging up raises the carrier-loss event. The opening's
// notice is logged at once; the answer keeps it for show_opening_notice.
station::PortOpening open_door_port(Session& session);

// Closes the caller's line when it is the one open; no caller is attached after.
void close_door_port(Session& session);

// Shows on the local console what an opening of the caller's line had to tell the operator.
void show_opening_notice(Session& session, const station::PortOpening& opening);

}  // namespace brelon::door
