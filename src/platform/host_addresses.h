// A host's numeric addresses through the system's resolver, which may ask a name server and
// take as long as it does: callers that must not wait for ever run it on a thread of its own.
#pragma once

#include <string>
#include <vector>

namespace brelon::platform {

struct HostAddresses {
    std::vector<std::string> addresses;  // numeric, in the resolver's order, each once
    std::string failure;                 // why there are none, for the operator
};

// The addresses of `host` (a name, or an IPv4 or IPv6 address). With `numeric_only`, a name
// is not looked up: only an address gives one.
HostAddresses resolve_host(const std::string& host, bool numeric_only);

}  // namespace brelon::platform
