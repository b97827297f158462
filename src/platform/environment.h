// Environment variables, behind an interface so tests can supply their own.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace brelon::platform {

class Environment {
  public:
    virtual ~Environment() = default;
    // The variable's value; nullopt when it is not set.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
};

class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> get(const std::string& name) const override;
};

class MapEnvironment final : public Environment {
  public:
    MapEnvironment() = default;
    explicit MapEnvironment(std::map<std::string, std::string> values)
        : values_(std::move(values)) {}
    std::optional<std::string> get(const std::string& name) const override;
    void set(const std::string& name, const std::string& value) { values_[name] = value; }

  private:
    std::map<std::string, std::string> values_;
};

// True when any of BRELON_COM1 to BRELON_COM4 is "stdio" or a descriptor 0-2 ("fd:0",
// "telnet:1"): standard input and output then carry a caller, so they are neither the local
// console nor the local keyboard.
bool stdio_serves_a_port(const Environment& environment);

}  // namespace brelon::platform
