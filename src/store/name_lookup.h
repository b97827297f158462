// Looking up a host's addresses with a time limit, which getaddrinfo itself lacks, so that a
// name server that does not answer cannot hold a door.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace brelon::store {

struct LookupResult {
    std::vector<std::string> addresses;  // numeric, in the resolver's order; empty on failure
    std::string failure;                 // why there are none, for the operator
};

// The addresses of `host` (a name, or an IPv4 or IPv6 address), found by `deadline`. A
// numeric host is answered at once. A lookup still running at the deadline is left to end on
// its own thread, which holds all it needs.
LookupResult look_up_host(const std::string& host, platform::MonotonicClock::time_point deadline);

}  // namespace brelon::store
