// The local console's side of the session: the status area about the caller, the seconds
// wait of the endings, and the carrier-lost ending.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace brelon::door {

class Session;

// Returns after `count` changes of the clock's whole second (more than count - 1 and at most
// count seconds). A signal to end cuts it short during an ending and raises EndRequested
// otherwise.
void wait_seconds(Session& session, int16_t count);

// The caller hung up (or a signal asked the door to end): closes the door port and tells the
// operator; the common ending follows.
void carrier_lost_ending(Session& session);

}  // namespace brelon::door
