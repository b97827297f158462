/*
 * Looks variables up in the process environment or in a map, and tells from four of them whether a
 * caller is served over the standard streams.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/endpoint.h"

namespace brelon::platform {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied, since a later setenv or putenv may change the storage that getenv points into.
    return std::string(value);
}

std::optional<std::string> MapEnvironment::get(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool stdio_serves_a_port(const Environment& environment) {
    for (int n = 1; n <= 4; ++n) {
        const auto endpoint = environment.get("BRELON_COM" + std::to_string(n));
        if (endpoint && names_a_standard_stream(*endpoint)) {
            return true;
        }
    }
    return false;
}

}  // namespace brelon::platform
