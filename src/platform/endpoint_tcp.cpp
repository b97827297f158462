// TCP client lines: serial-over-network servers and network-attached stations.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/stream_endpoint.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"

namespace brelon::platform {

namespace {

// Keepalive probes notice a peer that vanished without closing within about a minute.
constexpr int keepalive_idle_s = 30;
constexpr int keepalive_interval_s = 10;
constexpr int keepalive_count = 3;

class TcpEndpoint final : public StreamEndpoint {
  public:
    explicit TcpEndpoint(Descriptor fd)
        : StreamEndpoint(fd.get(), fd.get(), false), fd_(std::move(fd)) {}

  private:
    Descriptor fd_;
};

void set_option(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Connects within `wait_ms`; returns the error, 0 when connected.
int connect_within(int fd, const addrinfo& address, int wait_ms) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    if (errno != EINPROGRESS) {
        return errno;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready = system_calls().poll(&p, 1, wait_ms);
    if (ready == 0) {
        return ETIMEDOUT;
    }
    if (ready < 0) {
        return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

struct HostPort {
    std::string host;
    std::string port;
};

HostPort split_host_port(std::string_view host_port) {
    const std::size_t colon = host_port.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == host_port.size()) {
        throw EndpointUnavailable("a TCP endpoint is tcp:HOST:PORT");
    }
    HostPort split{std::string(host_port.substr(0, colon)),
                   std::string(host_port.substr(colon + 1))};
    if (split.host.size() > 2 && split.host.front() == '[' && split.host.back() == ']') {
        split.host = split.host.substr(1, split.host.size() - 2);
    }
    return split;
}

using Addresses = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

Addresses resolve(const HostPort& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found);
        error != 0) {
        throw EndpointUnavailable(::gai_strerror(error));
    }
    return Addresses(found, ::freeaddrinfo);
}

// The address and port as numbers, which is what names a station's queue.
HostPort numeric(const addrinfo& address) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (int error = ::getnameinfo(address.ai_addr, address.ai_addrlen, host, sizeof host, port,
                                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
        error != 0) {
        throw EndpointUnavailable(::gai_strerror(error));
    }
    return {host, port};
}

void keep_alive_and_undelayed(int fd) {
    set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive_idle_s);
    set_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive_interval_s);
    set_option(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive_count);
    set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // commands are a few bytes each
}

// Tries the addresses in order until one connects, all within tcp_connect_wait_ms.
Descriptor connect_to_first(const addrinfo* addresses) {
    const int64_t started_ms = monotonic_now_ms();
    int last_error = ETIMEDOUT;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        const int64_t spent_ms = monotonic_now_ms() - started_ms;
        if (spent_ms >= tcp_connect_wait_ms) {
            last_error = ETIMEDOUT;
            break;
        }
        Descriptor fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.valid()) {
            last_error = errno;
            continue;
        }
        last_error = connect_within(fd.get(), *a, tcp_connect_wait_ms - static_cast<int>(spent_ms));
        if (last_error == 0) {
            return fd;
        }
    }
    throw EndpointUnavailable(last_error == ETIMEDOUT ? "no connection within 5 seconds"
                                                      : std::strerror(last_error));
}

}  // namespace

std::unique_ptr<Endpoint> open_tcp_endpoint(
    std::string_view host_port,
    const std::function<void(const std::string& host, const std::string& port)>&
        before_connecting) {
    const Addresses addresses = resolve(split_host_port(host_port));
    if (before_connecting) {
        const HostPort first = numeric(*addresses);
        before_connecting(first.host, first.port);
    }
    Descriptor fd = connect_to_first(addresses.get());
    keep_alive_and_undelayed(fd.get());
    return std::make_unique<TcpEndpoint>(std::move(fd));
}

}  // namespace brelon::platform
