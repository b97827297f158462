// A caller on telnet, as a BBS node takes one: the real telnet client on a pty of its own
// connects to a loopback listener, and the door is started with the accepted socket inherited as
// descriptor N and its door port (COM1) telnet:N. The node keeps its own copy of the socket.
// A hostile client is played by the test itself on the other end of a socket pair.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/descriptor.h"
#include "support/program_run.h"

namespace brelon::testing {

// The telnet client's path; empty when none is installed (Debian package inetutils-telnet).
std::string telnet_client();

class TelnetCall {
  public:
    // Starts the client, takes its connection and starts the door in `dir` with `environment`
    // and BRELON_COM1 set; throws when the client does not connect within 10 seconds.
    TelnetCall(const TempDir& dir, std::map<std::string, std::string> environment);

    ProgramRun& client() { return *client_; }
    ProgramRun& door() { return *door_; }
    // Kills the client, as a caller dropping the connection, and waits up to 10 seconds for the
    // door to end: how long it took, and its exit status in `status`.
    std::chrono::milliseconds hang_up_and_wait(std::optional<int>& status);

  private:
    platform::Descriptor listener_;
    std::unique_ptr<ProgramRun> client_;
    platform::Descriptor socket_;
    std::unique_ptr<ProgramRun> door_;
};

// The door on telnet:N with the client's end played by the test, byte for byte.
class TelnetSocketCall {
  public:
    // Starts the door in `dir` with `environment` and BRELON_COM1 set.
    TelnetSocketCall(const TempDir& dir, std::map<std::string, std::string> environment);

    ProgramRun& door() { return *door_; }
    int client() const { return client_.get(); }
    // Reads what the door sends until `text` came (true) or `timeout` passed.
    bool read_until(std::string_view text, std::chrono::milliseconds timeout);
    const std::string& received() const { return received_; }
    void hang_up() { client_.reset(); }

  private:
    platform::Descriptor client_;
    platform::Descriptor door_end_;
    std::unique_ptr<ProgramRun> door_;
    std::string received_;
};

}  // namespace brelon::testing
