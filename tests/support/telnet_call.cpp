/*
 * Puts a door on a telnet connection in two ways: with the installed client over loopback TCP, or
 * with the test itself at the other end of a socket pair. Both constructors make the connection
 * first, then name its descriptor in BRELON_COM1 and let the door inherit it. The first keeps its
 * copy of the door's socket open, while the second closes it, so that the door's exit shows as the
 * end of the stream. A call can then be dropped from the caller's side to see how the door takes
 * it.
 */
#include "support/telnet_call.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace brelon::testing {

// The inetutils name is tried first, so it wins when both paths can be executed.
std::string telnet_client() {
    for (const char* path : {"/usr/bin/inetutils-telnet", "/usr/bin/telnet"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// The order matters: the listener must be ready before the client starts, or its connection would
// be refused, and the door needs a connected socket to inherit.
TelnetCall::TelnetCall(const TempDir& dir, std::map<std::string, std::string> environment)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays 0, so the system picks a free one; getsockname then writes it back into
    // address, where the client's argument is taken from.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (::bind(listener_.get(), any, sizeof address) != 0 || ::listen(listener_.get(), 1) != 0 ||
        ::getsockname(listener_.get(), any, &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    client_ = std::make_unique<ProgramRun>(RunOptions{
        telnet_client(), {"127.0.0.1", std::to_string(ntohs(address.sin_port))}, dir.path(), {}});
    // Only the client's connection is the call: another program given this port by chance is
    // turned away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls in steps of 100 ms so that the 30 s limit is looked at even when nobody connects.
    while (!socket_.valid() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        sockaddr_in peer{};
        socklen_t peer_length = sizeof peer;
        platform::Descriptor connection(::accept4(
            listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
        // A connection counts when the client's process holds the socket with the peer's port.
        // Otherwise it is dropped at the end of this pass and the loop goes on listening.
        if (connection.valid() &&
            holds_loopback_socket(client_->pid(), ntohs(peer.sin_port), false)) {
            socket_ = std::move(connection);
        }
    }
    if (!socket_.valid()) {
        throw std::runtime_error("the telnet client did not connect: " + client_->output());
    }
    // Replaces a BRELON_COM1 the caller may have put in. The number is the descriptor's own:
    // descriptor 7 gives "telnet:7".
    environment["BRELON_COM1"] = "telnet:" + std::to_string(socket_.get());
    RunOptions options{BRELON_BIN, {}, dir.path(), std::move(environment)};
    // The socket was accepted with close-on-exec set, so naming it in the environment is not
    // enough; it must also be handed on here.
    options.inherited_descriptor = socket_.get();
    door_ = std::make_unique<ProgramRun>(options);
}

// A door that does not end in time gives a figure of about 10 s, so a test should look at status
// as well.
std::chrono::milliseconds TelnetCall::hang_up_and_wait(std::optional<int>& status) {
    const auto at = std::chrono::steady_clock::now();
    const auto deadline = at + std::chrono::seconds(10);
    client_->signal(SIGKILL);
    // Looked at every millisecond: wait_exit's own pauses would be in the figure.
    while (door_->running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taken before wait_exit, so that collecting the status adds nothing to the figure.
    const auto took = std::chrono::steady_clock::now() - at;
    status = door_->wait_exit(std::chrono::milliseconds(0));
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

TelnetSocketCall::TelnetSocketCall(const TempDir& dir,
                                   std::map<std::string, std::string> environment) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("no socket pair");
    }
    // Both ends get an owner before anything else can throw.
    client_.reset(ends[0]);
    door_end_.reset(ends[1]);
    environment["BRELON_COM1"] = "telnet:" + std::to_string(door_end_.get());
    RunOptions options{BRELON_BIN, {}, dir.path(), std::move(environment)};
    options.inherited_descriptor = door_end_.get();
    door_ = std::make_unique<ProgramRun>(options);
    door_end_.reset();  // the door's alone, so that its end of the call is the call's end
}

// Searches everything received since the call began, so text that came earlier gives true at once,
// and text split over two reads is still found. A second appearance of the same text cannot be
// waited for this way.
bool TelnetSocketCall::read_until(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received_.find(text) == std::string::npos) {
        // The time left is worked out anew for each poll, so a door that sends a little at a time
        // cannot stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{client_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(client_.get(), buffer, sizeof buffer);
        // 0 means the door's end is closed: the wait stops early, and what came before stays in
        // received_.
        if (n <= 0) {
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace brelon::testing
