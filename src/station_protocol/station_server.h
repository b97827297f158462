// A station served to any number of lines at once: a TCP listener's connections and a pty, each
// line with its own command stream, answered in one poll loop that also watches the caller's
// own descriptors and timers and ends cleanly on an end request.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/signals.h"
#include "station_protocol/connection.h"

namespace brelon::station_protocol {

struct ListenOn {
    std::string address = "127.0.0.1";  // numeric IPv4 or IPv6
    int port = 0;                       // 0 picks a free one
};

struct ServerSettings {
    std::optional<ListenOn> listen;
    bool pty = false;
    ConnectionRules rules;
    // While this many connections are open, new ones wait in the listener's queue.
    std::size_t max_connections = 1000;
};

// An endpoint could not be opened, or the loop's wait failed; what() tells why.
class ServerUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A descriptor or a timer of the caller's, served by the same loop.
struct Watched {
    int fd = -1;  // -1: no descriptor watched for now
    short events = POLLIN;
    int64_t wake_at_ms = -1;  // on the monotonic clock; -1: no timer
    // Called with the events `fd` reported, or with 0 once wake_at_ms has come (the loop
    // clears wake_at_ms first). It may change fd, events and wake_at_ms for the rounds after.
    std::function<void(Watched& self, short revents)> handle;
};

// SIGPIPE must be ignored (platform::SignalWatch does): a peer gone makes a write fail instead.
class StationServer {
  public:
    // Opens the endpoints settings name; ServerUnavailable when one cannot be opened.
    StationServer(const ServerSettings& settings, Answerer& answerer, platform::Log& log);
    ~StationServer();
    StationServer(const StationServer&) = delete;
    StationServer& operator=(const StationServer&) = delete;

    // The endpoints as the door names them, the TCP one first, then the pty's slave path.
    std::vector<std::string> endpoints() const;
    int port() const;  // the TCP port listened on; 0 without one

    // Serves every line, and `watched`, until `end` is requested; then returns, the
    // connections closed.
    void serve(std::span<Watched> watched, platform::EndRequest& end);

  private:
    struct Lines;
    std::unique_ptr<Lines> lines_;
};

}  // namespace brelon::station_protocol
