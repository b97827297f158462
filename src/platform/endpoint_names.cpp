// The endpoint names every program reads, apart from the opener: a program that only asks
// whether a name is a standard stream does not take in every kind of endpoint with it.
#include <unistd.h>

#include <charconv>

#include "platform/endpoint.h"

namespace brelon::platform {

std::optional<int> descriptor_number(std::string_view digits) {
    int number = -1;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, number);
    if (digits.empty() || digits.front() == '-' || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

bool names_a_standard_stream(std::string_view name) {
    if (name == "stdio") {
        return true;
    }
    for (std::string_view prefix : {fd_prefix, telnet_prefix}) {
        if (name.starts_with(prefix)) {
            const auto fd = descriptor_number(name.substr(prefix.size()));
            return fd && *fd <= STDERR_FILENO;
        }
    }
    return false;
}

}  // namespace brelon::platform
