// ser2net for tests: a real serial server putting a station's device (station-sim's pty) on a
// free loopback TCP port, as a station behind a serial server on the network is reached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace brelon::testing {

class Ser2netRun {
  public:
    // ser2net's program, or empty when ser2net (Debian package ser2net) is not installed.
    static std::string program();

    // Serves `device` at 9600n81 with the given lines of the connection's options section
    // ("max-connections: 2"); the configuration goes in `dir`. Throws when it does not listen.
    Ser2netRun(const TempDir& dir, const std::string& device,
               const std::vector<std::string>& options = {});

    int port() const { return port_; }
    pid_t pid() const { return server_->pid(); }
    std::string endpoint() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  private:
    int port_ = 0;
    std::unique_ptr<ProgramRun> server_;
};

}  // namespace brelon::testing
