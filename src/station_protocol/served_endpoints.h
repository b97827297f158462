// The endpoints a station is served on: a new pty, whose slave the server holds open and raw,
// and a TCP listener on a numeric address and port.
#pragma once

#include <optional>
#include <string>

#include "platform/descriptor.h"

namespace brelon::station_protocol {

struct ServedPty {
    platform::Descriptor master;  // what the server reads commands from and answers on
    // Held so that the master stays readable while no program has the line open; raw, so that
    // the answers are not echoed back as commands.
    platform::Descriptor slave;
    std::string slave_path;  // the line a program opens
};

// A new pty; nullopt with `failure` set for the operator ("no pty: ..." or
// "cannot open PATH: ...").
std::optional<ServedPty> open_served_pty(std::string& failure);

struct Listener {
    platform::Descriptor socket;
    std::string endpoint;  // as the door names it: tcp:ADDRESS:PORT, an IPv6 address in []
    int port = 0;          // the one bound, when 0 was asked for
};

// Listens on `address` (numeric IPv4 or IPv6) and `port` (0: a free one), blocking unless
// `nonblocking`; nullopt with `failure` set to the system's reason.
std::optional<Listener> listen_tcp(const std::string& address, int port, int backlog,
                                   bool nonblocking, std::string& failure);

}  // namespace brelon::station_protocol
