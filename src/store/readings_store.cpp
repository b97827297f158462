/*
 * Turns the configured text into a store by its shape alone: an mqtt scheme goes to the broker
 * store, another well-formed scheme is refused, and what remains is made an absolute path for the
 * file store.
 */
#include "store/readings_store.h"

#include <algorithm>
#include <filesystem>

#include "platform/text.h"
#include "store/file_store.h"
#include "store/mqtt_store.h"

namespace brelon::store {

namespace {

bool is_scheme(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return platform::is_ascii_letter(c) || platform::is_ascii_digit(c) || c == '+' ||
               c == '-' || c == '.';
    });
}

}  // namespace

OpenedStore open_readings_store(std::string_view name) {
    if (name.empty()) {
        return {nullptr, "no readings store is named"};
    }
    if (const std::size_t end = name.find("://"); end != std::string_view::npos) {
        const std::string_view scheme = name.substr(0, end);
        if (platform::same_in_any_ascii_case(scheme, "mqtt")) {
            return open_mqtt_store(name.substr(end + 3));
        }
        if (is_scheme(scheme)) {
            return {nullptr, std::string(scheme) +
                                 ":// is not a kind of readings store: name a file, or "
                                 "mqtt://HOST[:PORT]/TOPIC"};
        }
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(name, error);
    if (error) {
        return {nullptr, std::string(name) + ": " + error.message()};
    }
    const std::string file_name = path.filename().string();
    // "logs/" has an empty last part, and "data/.." keeps its "..", since absolute() need not tidy
    // the path.
    if (file_name.empty() || file_name == "." || file_name == "..") {
        return {nullptr, std::string(name) + " names a directory, not a file"};
    }
    return {open_file_store(path), {}};
}

}  // namespace brelon::store
