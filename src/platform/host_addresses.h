// A host's numeric addresses through the system's resolver, with a time limit getaddrinfo
// itself lacks: a name server that does not answer cannot hold a program past its deadline or
// past an end request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/signals.h"

namespace brelon::platform {

struct HostAddresses {
    std::vector<std::string> addresses;  // numeric, in the resolver's order, each once
    std::string failure;                 // why there are none, for the operator
};

// The addresses of `host` (a name, or an IPv4 or IPv6 address) found by `deadline_ms` on the
// monotonic clock. A numeric host is answered at once. A name is looked up on a thread of its
// own, which holds all it needs: a lookup still running at the deadline is left to end there.
// With `end_request`, its coming ends the wait at once with EndRequested.
HostAddresses look_up_host(const std::string& host, int64_t deadline_ms,
                           EndRequest* end_request = nullptr);

}  // namespace brelon::platform
