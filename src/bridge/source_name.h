// What a SOURCE argument names, read once by the command line, which refuses a bad one, and
// the opening of the source it names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/mqtt_source.h"

namespace brelon::bridge {

// rtl_433's JSON lines on standard input ("-").
struct StandardInputName {};
// A command to run and read rtl_433's JSON lines from ("exec:COMMAND"), as its words.
struct CommandName {
    std::vector<std::string> words;
};
using SourceName = std::variant<StandardInputName, CommandName, MqttTopic>;

// The source `name` names; otherwise the reason it names none.
std::variant<SourceName, std::string> parse_source_name(std::string_view name);

// The source `name` names, started at once; a command is run without a shell.
std::unique_ptr<Source> open_source(const SourceName& name, Intake& intake, platform::Log& log,
                                    const platform::Clock& clock);

}  // namespace brelon::bridge
