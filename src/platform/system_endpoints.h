// The real endpoints and their opener, which keep terminal modes: only the real platform and
// the endpoint kinds include this, so that terminal headers reach no code above the platform.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/device_paths.h"
#include "platform/device_rates.h"
#include "platform/endpoint.h"

namespace brelon::platform {

// Standard input's terminal as the BBS handed it over. The modes are saved when the line is
// first made raw and put back only when the program is done with it, so the caller's keys are
// neither echoed nor cooked while the door port is closed for the station session.
class StdioTerminal {
  public:
    StdioTerminal() = default;
    StdioTerminal(const StdioTerminal&) = delete;
    StdioTerminal& operator=(const StdioTerminal&) = delete;
    ~StdioTerminal();
    // Makes a terminal on standard input raw, keeping its framing and rate.
    void make_raw();

  private:
    termios saved_{};
    bool saved_valid_ = false;
};

// The telnet state of each "telnet:N" socket, kept for the whole run: the door port is closed
// and opened again around the station session, and neither may the offers be made twice nor a
// command cut by the close come back as keys.
class TelnetStates {
  public:
    struct State;  // defined with the telnet endpoint

    TelnetStates();
    TelnetStates(const TelnetStates&) = delete;
    TelnetStates& operator=(const TelnetStates&) = delete;
    ~TelnetStates();
    // The state of socket `fd`; made on first use, with the opening offers queued.
    State& of(int fd);

  private:
    std::map<int, std::unique_ptr<State>> states_;
};

// The opener of the real endpoints. Exclusive openers queue in `lock_directory` (see
// station_lock.h); where it cannot be used, a station is not opened. That every local user may
// write there is told, through the first exclusive opening's notice, once.
class SystemEndpointOpener final : public EndpointOpener {
  public:
    SystemEndpointOpener();
    explicit SystemEndpointOpener(std::string lock_directory);
    std::unique_ptr<Endpoint> open(const std::string& name, const LineSettings& settings,
                                   const TurnWait* exclusive) override;

  private:
    void tell_if_queue_open_to_all(const TurnWait& exclusive);

    std::string lock_directory_;
    bool told_queue_open_to_all_ = false;
    StdioTerminal stdio_terminal_;
    std::shared_ptr<DevicePaths> device_paths_;  // asked before every device opening
    TelnetStates telnet_states_;
};

// What an opener keeps about the devices it opened; may be null (nothing kept).
struct DeviceMemory {
    std::shared_ptr<DevicePaths> paths;  // what each path named; told when a line went away
};

// The kinds, one file each. A device is opened without becoming a controlling terminal,
// raw, CLOCAL on, HUPCL off; `exclusive` holds flock and TIOCEXCL while it is open (a holder
// found makes EndpointUnavailable with busy()). A path `memory.paths` knows must name the
// kind of device it named first, or the opening is refused.
std::unique_ptr<Endpoint> open_device_endpoint(const std::string& path,
                                               const LineSettings& settings, bool exclusive,
                                               DeviceMemory memory = {});
inline constexpr int tcp_connect_wait_ms = 5000;
// `host_port` is HOST:PORT ([v6-address]:PORT too). Looks the host up and connects within
// tcp_connect_wait_ms, not counting `before_connecting` (may be empty), which is given the
// numeric address and port the connection tries first. `end_request` (may be null) ends the
// lookup's or the connection's wait at once, with EndRequested.
std::unique_ptr<Endpoint> open_tcp_endpoint(
    std::string_view host_port, EndRequest* end_request,
    const std::function<void(const std::string& host, const std::string& port)>& before_connecting =
        {});
// Descriptors 0 and 1; a terminal there is made raw through `terminal`. They are never closed.
std::unique_ptr<Endpoint> open_stdio_endpoint(StdioTerminal& terminal);
// Descriptor `fd` as the BBS handed it over, read and written as it is: read only when poll()
// says it is readable, written only in pieces poll() says fit. It is never closed and its
// blocking mode (shared with the BBS) is never changed. Throws EndpointUnavailable when `fd` is
// not open, or closes on exec (one of the program's own, not handed over).
std::unique_ptr<Endpoint> open_fd_endpoint(int fd);
// Socket `fd` speaking telnet, its state kept in `states`: the program echoes and suppresses
// go-ahead, takes binary both ways and refuses every other option (compression too: a client's
// switch to it is protocol noise). Commands never reach the received bytes, CR NUL and CR LF
// arrive as CR, and a 0xFF sent is doubled on the wire. The answers owed the client are
// bounded: no more is read while they are held, and held, none taken, for the hold the last
// send was given, they lose the carrier. Never closed, blocking mode unchanged, as
// open_fd_endpoint.
std::unique_ptr<Endpoint> open_telnet_endpoint(int fd, TelnetStates& states);

}  // namespace brelon::platform
