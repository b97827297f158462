/*
 * Starts the bridge program with its database and log in the test's directory, and talks to it
 * over loopback TCP. The constructor waits for the endpoint line the program prints, because the
 * port that later connections use is read out of it. Commands go out one at a time, each followed
 * by a wait for its reply line.
 */
#include "support/bridge_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/descriptor.h"

namespace brelon::testing {

namespace {

std::vector<std::string> bridge_arguments(const TempDir& dir, std::vector<std::string> given) {
    std::vector<std::string> arguments = {
        "--database", (dir.path() / BridgeRun::database_name).string(), "--listen", "0"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    return arguments;
}

// The reply line the bridge sends, without its CR LF; empty when none came in time.
std::string read_reply(int fd, std::string& pending) {
    // One deadline for the whole reply, checked between polls of 100 ms, so a trickle of bytes
    // cannot extend it.
    const auto until = std::chrono::steady_clock::now() + generous_wait;
    while (pending.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A closed connection ends the wait at once; a reply without its CR LF then counts as
        // none.
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t end = pending.find("\r\n");
    if (end == std::string::npos) {
        return {};
    }
    std::string line = pending.substr(0, end);
    // What follows the CR LF is kept for the next call: "A\r\nB" returns "A" and leaves "B".
    pending.erase(0, end + 2);
    return line;
}

}  // namespace

BridgeRun::BridgeRun(const TempDir& dir, std::vector<std::string> arguments)
    : log_(dir.path() / log_name),
      run_({BRIDGE_BIN,
            bridge_arguments(dir, std::move(arguments)),
            dir.path(),
            {{"BRELON_LOG", (dir.path() / log_name).string()}}}) {
    // Without this wait the endpoint could be cut from output that has not arrived yet.
    if (!run_.wait_for("\n")) {
        throw std::runtime_error("station-bridge printed no endpoint: " + run_.output());
    }
    const std::string& out = run_.output();
    endpoint_ = out.substr(0, out.find_first_of("\r\n"));
    if (!endpoint_.starts_with("tcp:")) {
        throw std::runtime_error("station-bridge printed " + out);
    }
}

int BridgeRun::port() const {
    // The last colon is the one before the port: "tcp:host:4001" gives 4001.
    return std::stoi(endpoint_.substr(endpoint_.rfind(':') + 1));
}

// Each call makes a connection of its own. A reply that never comes leaves an empty string in its
// place, but a failed write ends the loop, so there can be fewer replies than commands.
std::vector<std::string> BridgeRun::ask(const std::vector<std::string>& commands) const {
    platform::Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the bridge at " + endpoint_);
    }
    std::vector<std::string> replies;
    std::string pending;
    for (const std::string& command : commands) {
        const std::string line = command + "\r\n";
        if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            break;
        }
        replies.push_back(read_reply(fd.get(), pending));
    }
    return replies;
}

// Read anew at each call, so it shows what has been written so far; a log that does not exist
// gives an empty string.
std::string BridgeRun::log() const {
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<int> BridgeRun::stop() {
    run_.signal(SIGTERM);
    return run_.wait_exit();
}

}  // namespace brelon::testing
