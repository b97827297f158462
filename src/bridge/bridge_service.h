// The bridge's run: the history opened, the source's readings taken into it, the station's
// answers served on the lines the options name, and the readings published every minute,
// until the end is requested.
#pragma once

#include <ostream>

#include "bridge/bridge_options.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/signals.h"

namespace brelon::bridge {

struct BridgeSurroundings {
    platform::Clock& clock;
    platform::Log& log;
    platform::EndRequest& end_request;
    std::ostream& out;  // the endpoints, one a line, as soon as they are open
    std::ostream& err;  // why the bridge cannot start
};

// Serves until the end is requested: 0. 1 when the database or an endpoint cannot be
// opened, the reason on `err` and in the log.
int run_bridge(const BridgeOptions& options, BridgeSurroundings& around);

}  // namespace brelon::bridge
