// TCP client lines: serial-over-network servers and network-attached stations.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/descriptor.h"
#include "platform/host_addresses.h"
#include "platform/stream_endpoint.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"

namespace brelon::platform {

namespace {

// Keepalive probes notice a peer that vanished without closing within about a minute.
constexpr int keepalive_idle_s = 30;
// The last data is followed by 30 s of silence, then 3 unanswered probes 10 s apart: 30 + 3 * 10 =
// 60 s.
constexpr int keepalive_interval_s = 10;
constexpr int keepalive_count = 3;

class TcpEndpoint final : public StreamEndpoint {
  public:
    // The base class is initialised before fd_, so the number is read from `fd` before it is moved
    // away.
    explicit TcpEndpoint(Descriptor fd)
        : StreamEndpoint(fd.get(), fd.get(), false), fd_(std::move(fd)) {}
    bool is_network_connection() const override { return true; }
    // The socket's low-water mark: TCP wakes a poll on it only once that many bytes are in.
    bool wake_after(std::size_t bytes) override {
        // Zero and anything above max_low_water fall back to a mark of 1, which wakes at the first
        // byte. For 5000 bytes the mark is 1 and the result false, since 1 is not 5000; for 200 it
        // is 200 and true.
        const int wanted =
            static_cast<int>(bytes > max_low_water ? 1 : std::max<std::size_t>(bytes, 1));
        // low_water_ changes only when the kernel took the new mark, so after a refusal the result
        // still tells of the mark in force. An unchanged mark costs no system call.
        if (wanted != low_water_ &&
            ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVLOWAT, &wanted, sizeof wanted) == 0) {
            low_water_ = wanted;
        }
        return static_cast<std::size_t>(low_water_) == bytes;
    }

  private:
    static constexpr std::size_t max_low_water = 4096;
    Descriptor fd_;
    // A new socket's own mark, so asking for one byte at first sets nothing.
    int low_water_ = 1;
};

// The result is dropped: a line whose option was refused is still usable.
void set_option(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Connects within `wait_ms`; returns the error, 0 when connected. An end request ends the
// wait at once, with EndRequested.
int connect_within(int fd, const sockaddr_storage& address, socklen_t length, int wait_ms,
                   EndRequest* end_request) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        return 0;
    }
    // The socket is non-blocking, so EINPROGRESS is the normal start of a connection; other errors
    // are final for this address.
    if (errno != EINPROGRESS) {
        return errno;
    }
    if (const int waited = wait_for_event(fd, POLLOUT, monotonic_now_ms() + wait_ms, end_request);
        waited != 0) {
        return waited;
    }
    // A socket turns writable when the attempt fails as well as when it succeeds; SO_ERROR tells
    // which, with 0 for connected.
    int error = 0;
    socklen_t error_length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
    return error;
}

struct HostPort {
    std::string host;
    std::string port;
};

HostPort split_host_port(std::string_view host_port) {
    // The last colon divides, since an IPv6 host has colons of its own: "[::1]:23" gives "[::1]"
    // and "23". An empty host or port is refused.
    const std::size_t colon = host_port.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == host_port.size()) {
        throw EndpointUnavailable("a TCP endpoint is tcp:HOST:PORT");
    }
    HostPort split{std::string(host_port.substr(0, colon)),
                   std::string(host_port.substr(colon + 1))};
    // getaddrinfo takes a numeric IPv6 address without brackets, so "[::1]" becomes "::1".
    if (split.host.size() > 2 && split.host.front() == '[' && split.host.back() == ']') {
        split.host = split.host.substr(1, split.host.size() - 2);
    }
    return split;
}

// One address to connect to, as numbers.
struct SocketAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
    HostPort numeric;  // what names a station's queue
};

// The socket addresses of the numeric `addresses` at `port` (a number or a service name).
std::vector<SocketAddress> socket_addresses(const std::vector<std::string>& addresses,
                                            const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing the same address once per type; only the
    // first entry is read below.
    hints.ai_socktype = SOCK_STREAM;
    // The hosts are numeric already, so no name lookup can block here, outside the deadline.
    hints.ai_flags = AI_NUMERICHOST;
    std::vector<SocketAddress> found;
    for (const std::string& host : addresses) {
        addrinfo* entries = nullptr;
        if (int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &entries); error != 0) {
            throw EndpointUnavailable(::gai_strerror(error));
        }
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(entries, ::freeaddrinfo);
        SocketAddress one;
        std::memcpy(&one.address, entries->ai_addr, entries->ai_addrlen);
        one.length = entries->ai_addrlen;
        one.family = entries->ai_family;
        // The port is turned back into digits so that a service name and its number name the same
        // queue: "telnet" and "23" both give "23".
        char number[NI_MAXSERV];
        if (int error = ::getnameinfo(entries->ai_addr, entries->ai_addrlen, nullptr, 0, number,
                                      sizeof number, NI_NUMERICSERV);
            error != 0) {
            throw EndpointUnavailable(::gai_strerror(error));
        }
        one.numeric = {host, number};
        found.push_back(std::move(one));
    }
    return found;
}

void keep_alive_and_undelayed(int fd) {
    set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive_idle_s);
    set_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive_interval_s);
    set_option(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive_count);
    set_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);  // commands are a few bytes each
}

// Tries the addresses in order until one connects, all by `deadline_ms`.
Descriptor connect_to_first(const std::vector<SocketAddress>& addresses, int64_t deadline_ms,
                            EndRequest* end_request) {
    int last_error = ETIMEDOUT;
    for (const SocketAddress& a : addresses) {
        // The addresses share one deadline: with 5000 ms left, a first one that fails after 3000
        // ms leaves 2000 ms for the next.
        const int64_t left_ms = deadline_ms - monotonic_now_ms();
        if (left_ms <= 0) {
            last_error = ETIMEDOUT;
            break;
        }
        Descriptor fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            // A family this system has no sockets for does not end the search; the next address
            // may be of another. If none connects, the last error is the one reported.
            last_error = errno;
            continue;
        }
        last_error =
            connect_within(fd.get(), a.address, a.length, static_cast<int>(left_ms), end_request);
        if (last_error == 0) {
            return fd;
        }
    }
    throw EndpointUnavailable(last_error == ETIMEDOUT ? "no connection within 5 seconds"
                                                      : std::strerror(last_error));
}

}  // namespace

std::unique_ptr<Endpoint> open_tcp_endpoint(
    std::string_view host_port, EndRequest* end_request,
    const std::function<void(const std::string& host, const std::string& port)>&
        before_connecting) {
    const HostPort where = split_host_port(host_port);
    // Taken before the lookup, so that a slow lookup leaves less time to connect.
    const int64_t started_ms = monotonic_now_ms();
    const HostAddresses found =
        look_up_host(where.host, started_ms + tcp_connect_wait_ms, end_request);
    if (found.addresses.empty()) {
        throw EndpointUnavailable(found.failure);
    }
    const std::vector<SocketAddress> addresses = socket_addresses(found.addresses, where.port);
    // The wait in the queue does not count against the connection's bound; the lookup does.
    int64_t deadline_ms = started_ms + tcp_connect_wait_ms;
    if (before_connecting) {
        const int64_t queued_ms = monotonic_now_ms();
        // The queue is entered before any socket is connected, and under the first address even if
        // a later one is the one that connects. If the callback throws, no connection was begun.
        before_connecting(addresses.front().numeric.host, addresses.front().numeric.port);
        // After a lookup of 1 s and 60 s in the queue, a bound of 5 s still leaves 4 s to connect.
        deadline_ms += monotonic_now_ms() - queued_ms;
    }
    Descriptor fd = connect_to_first(addresses, deadline_ms, end_request);
    keep_alive_and_undelayed(fd.get());
    return std::make_unique<TcpEndpoint>(std::move(fd));
}

}  // namespace brelon::platform
