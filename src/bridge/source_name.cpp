#include "bridge/source_name.h"

#include <unistd.h>

#include "bridge/exec_source.h"
#include "bridge/input_source.h"

namespace brelon::bridge {

std::variant<SourceName, std::string> parse_source_name(std::string_view name) {
    constexpr std::string_view exec_prefix = "exec:";
    if (name == "-") {
        return StandardInputName{};
    }
    if (name.starts_with(exec_prefix)) {
        auto words = command_words(name.substr(exec_prefix.size()));
        if (!words) {
            return std::string("no command in \"") + std::string(name) +
                   "\" (or a quote is not closed)";
        }
        return CommandName{std::move(*words)};
    }
    if (name.starts_with("mqtt:")) {
        auto topic = parse_mqtt_topic(name);
        if (auto* why = std::get_if<std::string>(&topic)) {
            return *why;
        }
        return std::get<MqttTopic>(std::move(topic));
    }
    return "no source \"" + std::string(name) +
           "\" (a source is -, exec:COMMAND or mqtt://HOST[:PORT]/TOPIC)";
}

std::unique_ptr<Source> open_source(const SourceName& name, Intake& intake, platform::Log& log,
                                    const platform::Clock& clock) {
    if (const auto* command = std::get_if<CommandName>(&name)) {
        return std::make_unique<ExecSource>(command->words, intake, log, clock);
    }
    if (const auto* topic = std::get_if<MqttTopic>(&name)) {
        return std::make_unique<MqttSource>(*topic, intake, log, clock);
    }
    return std::make_unique<InputSource>(STDIN_FILENO, "standard input", intake, log);
}

}  // namespace brelon::bridge
