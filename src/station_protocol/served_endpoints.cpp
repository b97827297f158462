/*
 * Opens the two kinds of endpoint, a raw pseudo-terminal and a TCP listening socket, and hands
 * each back as a struct that owns its descriptors. Both openers return nullopt with a reason in
 * `failure` when a needed step fails. The TCP one first turns the text address into a socket
 * address, then reads the bound address back from the kernel to learn the real port.
 */
#include "station_protocol/served_endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brelon::station_protocol {

namespace {

// The address to bind, or false when `address` is not a numeric one.
bool socket_address(const std::string& address, int port, sockaddr_storage& bound,
                    socklen_t& length) {
    // Zeroed first, so that the fields not set below, such as the IPv6 scope and flow label, are 0
    // when bind() reads them.
    bound = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
    // v4 and v6 are two views of the same storage; the family is written only once the text has
    // parsed as that kind of address.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
        return true;
    }
    return false;
}

int bound_port(const sockaddr_storage& bound) {
    return bound.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

std::optional<ServedPty> open_served_pty(std::string& failure) {
    ServedPty pty;
    pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The slave can be opened only after grantpt() and unlockpt(), in that order. The chain stops
    // at the first call that fails, so errno is that call's.
    if (!pty.master.valid() || ::grantpt(pty.master.get()) != 0 ||
        ::unlockpt(pty.master.get()) != 0) {
        failure = std::string("no pty: ") + std::strerror(errno);
        return std::nullopt;
    }
    pty.slave_path = ::ptsname(pty.master.get());
    // O_NOCTTY keeps the terminal from becoming the server's controlling terminal, whose hangup
    // and interrupt signals would then reach it.
    pty.slave.reset(::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios modes{};
    if (!pty.slave.valid() || ::tcgetattr(pty.slave.get(), &modes) != 0) {
        failure = "cannot open " + pty.slave_path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    cfmakeraw(&modes);
    // CLOCAL ignores the modem control lines, so an open of the line does not wait for a carrier.
    modes.c_cflag |= CLOCAL;
    ::tcsetattr(pty.slave.get(), TCSANOW, &modes);
    return pty;
}

std::optional<Listener> listen_tcp(const std::string& address, int port, int backlog,
                                   bool nonblocking, std::string& failure) {
    sockaddr_storage bound{};
    socklen_t length = 0;
    if (!socket_address(address, port, bound, length)) {
        failure = "not a numeric address";
        return std::nullopt;
    }
    const int flags = SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0);
    Listener listener;
    listener.socket.reset(::socket(bound.ss_family, flags, 0));
    const int on = 1;
    // SO_REUSEADDR has to be set before bind() to count: it lets a restarted server bind while old
    // connections linger in TIME_WAIT. getsockname() then overwrites `bound`, so that a port asked
    // for as 0 becomes the one the kernel chose.
    if (!listener.socket.valid() ||
        ::setsockopt(listener.socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
        ::listen(listener.socket.get(), backlog) != 0 ||
        ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        failure = std::strerror(errno);
        return std::nullopt;
    }
    listener.port = bound_port(bound);
    const bool v6 = bound.ss_family == AF_INET6;
    listener.endpoint = "tcp:" + std::string(v6 ? "[" : "") + address + (v6 ? "]" : "") + ":" +
                        std::to_string(listener.port);
    return listener;
}

}  // namespace brelon::station_protocol
