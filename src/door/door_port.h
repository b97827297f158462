// The caller's line (the door port): its settings from the environment (WCPORTID, WCIRQID,
// COMBASE), the drop file and the configuration, and its opening and closing through the kit.
#pragma once

namespace brelon::door {

class Session;

// Fills the door port from the environment, the drop file and the configuration, opens it
// unless the session is local, and draws the local status area. A missing WCPORTID or WCIRQID
// is reported on the console only (the status area then clears it). A drop file that names the
// caller's line (DOOR32.SYS) needs none of them: the port is that line.
void prepare_door_port(Session& session);

// Opens the caller's line with the session's door port settings; a refused FOSSIL port sets
// door_fossil_failed and the door port number 0. While a port above 0 is open, the caller
// hanging up raises the carrier-loss event.
void open_door_port(Session& session);

// Closes the caller's line when a door port above 0 is open; the port number becomes 0.
void close_door_port(Session& session);

// Shows on the local console what the kit held for the operator (a door port it could not
// open): after the status area is drawn, since drawing it clears the screen.
void show_operator_notices(Session& session);

}  // namespace brelon::door
