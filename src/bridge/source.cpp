#include "bridge/source.h"

#include <unistd.h>

#include <algorithm>

#include "bridge/exec_source.h"
#include "bridge/input_source.h"
#include "bridge/mqtt_source.h"

namespace brelon::bridge {

namespace {

constexpr int64_t first_retry_ms = 1000;
constexpr int64_t longest_retry_ms = 300'000;

}  // namespace

int64_t retry_delay_ms(int failures) {
    const int doublings = std::clamp(failures, 0, 20);
    return std::min(first_retry_ms << doublings, longest_retry_ms);
}

std::variant<std::unique_ptr<Source>, std::string> open_source(std::string_view name,
                                                               Intake& intake, platform::Log& log,
                                                               const platform::Clock& clock) {
    constexpr std::string_view exec_prefix = "exec:";
    if (name == "-") {
        return std::make_unique<InputSource>(STDIN_FILENO, "standard input", intake, log);
    }
    if (name.starts_with(exec_prefix)) {
        auto words = command_words(name.substr(exec_prefix.size()));
        if (!words) {
            return std::string("no command in \"") + std::string(name) +
                   "\" (or a quote is not closed)";
        }
        return std::make_unique<ExecSource>(std::move(*words), intake, log, clock);
    }
    if (name.starts_with("mqtt:")) {
        auto topic = parse_mqtt_topic(name);
        if (auto* why = std::get_if<std::string>(&topic)) {
            return *why;
        }
        return std::make_unique<MqttSource>(std::get<MqttTopic>(std::move(topic)), intake, log,
                                            clock);
    }
    return "no source \"" + std::string(name) +
           "\" (a source is -, exec:COMMAND or mqtt://HOST[:PORT]/TOPIC)";
}

}  // namespace brelon::bridge
