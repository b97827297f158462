// The real station-bridge, started by a test on a free loopback port with its database and
// log in the test's directory, and a client that asks it the station's commands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace brelon::testing {

class BridgeRun {
  public:
    // Starts station-bridge with --database and --listen 0 in `dir`, then `arguments` (the
    // SOURCE among them); throws when it prints no endpoint.
    BridgeRun(const TempDir& dir, std::vector<std::string> arguments);

    const std::string& endpoint() const { return endpoint_; }  // tcp:127.0.0.1:PORT
    int port() const;
    // The replies to `commands`, asked on one connection one after the other as the door
    // does: each sent when the one before was answered.
    std::vector<std::string> ask(const std::vector<std::string>& commands) const;
    std::string log() const;
    ProgramRun& program() { return run_; }
    // SIGTERM, and the exit status once it has ended.
    std::optional<int> stop();

    static constexpr const char* database_name = "bridge.sqlite";
    static constexpr const char* log_name = "bridge.log";

  private:
    std::filesystem::path log_;
    ProgramRun run_;
    std::string endpoint_;
};

}  // namespace brelon::testing
