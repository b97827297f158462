// TCP client lines: serial-over-network servers and network-attached stations.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

}  // namespace

std::unique_ptr<Endpoint> open_tcp_endpoint(
    std::string_view host_port,
    const std::function<void(const std::string& host, const std::string& port)>&
        before_connecting) {
    const std::size_t colon = host_port.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == host_port.size()) {
        throw EndpointUnavailable("a TCP endpoint is tcp:HOST:PORT");
    }
    std::string host(host_port.substr(0, colon));
    const std::string port(host_port.substr(colon + 1));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        throw EndpointUnavailable(::gai_strerror(error));
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    if (before_connecting) {
        char numeric_host[NI_MAXHOST];
        char numeric_port[NI_MAXSERV];
        if (int error = ::getnameinfo(addresses->ai_addr, addresses->ai_addrlen, numeric_host,
                                      sizeof numeric_host, numeric_port, sizeof numeric_port,
                                      NI_NUMERICHOST | NI_NUMERICSERV);
            error != 0) {
            throw EndpointUnavailable(::gai_strerror(error));
        }
        before_connecting(numeric_host, numeric_port);
    }

    using std::chrono::steady_clock;
    const auto started = steady_clock::now();
    int last_error = ETIMEDOUT;
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - started)
                .count();
        if (spent >= tcp_connect_wait_ms) {
            last_error = ETIMEDOUT;
            break;
        }
        Descriptor fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd.valid()) {
            last_error = errno;
            continue;
        }
        last_error = connect_within(fd.get(), *a, tcp_connect_wait_ms - static_cast<int>(spent));
        if (last_error != 0) {
            continue;
        }
        set_option(fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
        set_option(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, keepalive_idle_s);
        set_option(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, keepalive_interval_s);
        set_option(fd.get(), IPPROTO_TCP, TCP_KEEPCNT, keepalive_count);
        set_option(fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);  // commands are a few bytes each
        return std::make_unique<TcpEndpoint>(std::move(fd));
    }
    throw EndpointUnavailable(last_error == ETIMEDOUT ? "no connection within 5 seconds"
                                                      : std::strerror(last_error));
}

}  // namespace brelon::platform
