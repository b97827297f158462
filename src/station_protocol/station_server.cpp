/*
 * Runs a single-threaded poll loop over the TCP connections, the pty and the caller's own
 * descriptors and timers. Each round of serve() fires due timers, marks quiet peers, removes ended
 * ones, rebuilds the poll list, waits until the nearest deadline and dispatches what was reported.
 * Handlers only mark a peer as ended through its state; the removal waits for the next round,
 * because the poll entries refer to peers by index. The state shared by these steps lives in
 * Lines, and the caller's thread is the one that runs them.
 */
#include "station_protocol/station_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/system_calls.h"
#include "station_protocol/served_endpoints.h"

namespace brelon::station_protocol {

namespace {

constexpr int listen_backlog = 128;
// Connections taken from the listener in one round, so that a crowd arriving at once does not
// hold the lines already open.
constexpr int accepts_per_round = 64;
// How long the listener rests after the system refused a connection for want of descriptors
// or memory, instead of waking the loop at once for the same refusal.
constexpr int64_t accept_rest_ms = 1000;

// One TCP connection and the peer it came from, for the log.
struct Peer {
    // Held by pointer, so the Connection stays at one address while the vector grows or is
    // compacted.
    std::unique_ptr<Connection> line;
    std::string name;
    // Anything but `open` marks the peer for close_ended(), which also logs this state as the
    // reason.
    LineState state = LineState::open;
};

std::string peer_name(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "?";
    // A peer can be gone again before it is asked for its name; it is then logged as "?".
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return text;
    }
    const bool v6 = address.ss_family == AF_INET6;
    const void* host =
        v6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
           : &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
    ::inet_ntop(address.ss_family, host, text, sizeof text);
    const int port = v6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                        : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + std::to_string(port);
}

// Closes at once with a reset: what the slow reader was owed is not kept in the kernel for it.
void abort_connection(int fd) {
    // Lingering switched on with a time of 0 makes the coming close() drop unsent data and send a
    // reset. It has to be set while the descriptor is still open, so close_ended() calls this
    // before it erases the peer.
    const linger at_once{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
}

bool refused_for_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Which line a poll entry stands for.
enum class Kind { end, listener, pty, peer, watched };

// entries[i] describes polled[i]. `index` counts within the peers or the watched span, and is 0
// and unused for the other kinds. An index is kept rather than a pointer because accepting a
// connection may move the peers in memory.
struct Entry {
    Kind kind;
    std::size_t index;
};

}  // namespace

struct StationServer::Lines {
    ServerSettings settings;
    Answerer& answerer;
    platform::Log& log;
    std::optional<Listener> listener;
    std::optional<ServedPty> pty;
    std::unique_ptr<Connection> pty_line;
    std::vector<Peer> peers;
    // Until this time on the monotonic clock the listener is left out of the poll; 0 means no
    // rest.
    int64_t accept_rests_until_ms = 0;
    bool refusal_told = false;
    // How many of the pty's overlong lines the log already knows of, so that each report gives
    // only the new ones.
    std::size_t pty_overlong_told = 0;
    std::vector<pollfd> polled;
    std::vector<Entry> entries;

    Lines(const ServerSettings& s, Answerer& a, platform::Log& l)
        : settings(s), answerer(a), log(l) {}

    void open_endpoints();
    bool accepting(int64_t now_ms) const;
    void accept_connections(int64_t now_ms);
    void close_quiet(int64_t now_ms);
    void close_ended();
    void serve_pty(short revents, int64_t now_ms);
    void serve_peer(Peer& peer, short revents, int64_t now_ms);
    int64_t next_deadline_ms(std::span<const Watched> watched, int64_t now_ms) const;
    void gather_polled(std::span<const Watched> watched, platform::EndRequest& end, int64_t now_ms);
    void dispatch(std::span<Watched> watched, int64_t now_ms);
};

void StationServer::Lines::open_endpoints() {
    std::string failure;
    if (settings.listen) {
        const ListenOn& on = *settings.listen;
        // Nonblocking, because accept_connections() goes on accepting until the queue is empty,
        // and the last accept must return instead of waiting.
        listener = listen_tcp(on.address, on.port, listen_backlog, true, failure);
        if (!listener) {
            throw ServerUnavailable("cannot listen on " + on.address + " port " +
                                    std::to_string(on.port) + ": " + failure);
        }
    }
    if (settings.pty) {
        pty = open_served_pty(failure);
        if (!pty) {
            throw ServerUnavailable(failure);
        }
        // Nonblocking, so that a reader who does not read never holds the loop.
        if (::fcntl(pty->master.get(), F_SETFL, O_NONBLOCK) != 0) {
            throw ServerUnavailable("cannot use the pty: " + std::string(std::strerror(errno)));
        }
        // The connection takes over the master; `pty` stays behind for the slave it holds open and
        // for the path that endpoints() and the log name.
        pty_line = std::make_unique<Connection>(std::move(pty->master), settings.rules,
                                                platform::monotonic_now_ms());
    }
}

bool StationServer::Lines::accepting(int64_t now_ms) const {
    // While this is false the listener is not polled at all: a connection waiting in its queue
    // would otherwise make poll() return at once, round after round.
    return listener && now_ms >= accept_rests_until_ms && peers.size() < settings.max_connections;
}

void StationServer::Lines::accept_connections(int64_t now_ms) {
    // The limit is checked before each accept: with 998 of 1000 connections open, two more are
    // taken and the rest stay in the queue.
    for (int n = 0; n < accepts_per_round && peers.size() < settings.max_connections; ++n) {
        platform::Descriptor fd(
            ::accept4(listener->socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            // A signal, or a client that gave up while queued, says nothing about the next
            // connection, so the loop tries again; the try still counts towards the round.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // EAGAIN only means that the queue is empty, the usual end of a round.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // A refusal is logged once and then kept quiet until a connection has been taken
                // again, so that a lasting shortage does not fill the log.
                if (!refusal_told) {
                    log.write("station server: cannot take a connection: " +
                              std::string(std::strerror(errno)));
                    refusal_told = true;
                }
                accept_rests_until_ms =
                    now_ms + (refused_for_resources(errno) ? accept_rest_ms : 0);
            }
            return;
        }
        refusal_told = false;
        const int on = 1;
        // Replies are whole lines: each goes out as it is written.
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Asked for before the move below, after which `fd` no longer holds the socket.
        std::string name = peer_name(fd.get());
        peers.push_back(
            {std::make_unique<Connection>(std::move(fd), settings.rules, now_ms), std::move(name)});
    }
}

void StationServer::Lines::close_quiet(int64_t now_ms) {
    for (Peer& peer : peers) {
        // A peer that dispatch() has already marked keeps its own reason; "quiet" must not replace
        // it in the log.
        if (peer.state == LineState::open && now_ms >= peer.line->quiet_deadline_ms()) {
            peer.state = LineState::quiet;
        }
    }
    // A pty is never closed, or its path would be gone: a command begun and left is forgotten,
    // and the overlong lines since the last quiet time are told.
    if (pty_line && now_ms >= pty_line->quiet_deadline_ms()) {
        pty_line->forget(now_ms);
        const std::size_t overlong = pty_line->overlong_lines();
        // The connection's count keeps running: with 7 counted and 5 already told, the log reports
        // 2 and remembers 7.
        if (overlong > pty_overlong_told) {
            log.write("station server: the pty: " + std::to_string(overlong - pty_overlong_told) +
                      " overlong command lines thrown away");
            pty_overlong_told = overlong;
        }
    }
}

void StationServer::Lines::close_ended() {
    for (Peer& peer : peers) {
        if (peer.state == LineState::open) {
            continue;
        }
        if (peer.state == LineState::over_bound) {
            abort_connection(peer.line->fd());
        }
        const std::size_t overlong = peer.line->overlong_lines();
        // A peer that simply closed its side, with no overlong lines, is removed without a log
        // line.
        if (peer.state != LineState::peer_closed || overlong > 0) {
            std::string line = "station server: connection from " + peer.name +
                               " closed: " + std::string(line_state_text(peer.state));
            if (overlong > 0) {
                line += " (" + std::to_string(overlong) + " overlong command lines thrown away)";
            }
            log.write(line);
        }
    }
    // Erasing shifts the indexes of the peers behind, so this runs before gather_polled() and
    // never from within dispatch().
    std::erase_if(peers, [](const Peer& peer) { return peer.state != LineState::open; });
}

void StationServer::Lines::serve_pty(short revents, int64_t now_ms) {
    LineState state = LineState::open;
    // poll() reports POLLHUP and POLLERR even when they were not asked for. They go to receive()
    // too, so that the read finds out what became of the line; left alone, they would wake the
    // loop again at once.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        state = pty_line->receive(answerer, now_ms);
    }
    // Sending comes after receiving, and only if the line is still open after it.
    if (state == LineState::open && (revents & POLLOUT)) {
        state = pty_line->send_owed(now_ms);
    }
    if (state == LineState::over_bound) {
        // What waits in the line for a reader who went away would be read as the answers
        // to the next one's commands.
        pty_line->forget(now_ms);
        ::tcflush(pty_line->fd(), TCOFLUSH);
        log.write("station server: the pty's reader is not reading its answers: they are dropped");
    } else if (state != LineState::open) {
        log.write("station server: the pty " + pty->slave_path + " " +
                  std::string(line_state_text(state)) + "; it is no longer served");
        // The null pointer takes the pty out of the poll, the quiet check and the deadlines; the
        // TCP side goes on.
        pty_line.reset();
    }
}

// Only records the new state. The peer stays in its place until close_ended() in the next round,
// so the indexes dispatch() is still walking through hold.
void StationServer::Lines::serve_peer(Peer& peer, short revents, int64_t now_ms) {
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        peer.state = peer.line->receive(answerer, now_ms);
    }
    if (peer.state == LineState::open && (revents & POLLOUT)) {
        peer.state = peer.line->send_owed(now_ms);
    }
}

int64_t StationServer::Lines::next_deadline_ms(std::span<const Watched> watched,
                                               int64_t now_ms) const {
    // INT64_MAX stands for no deadline at all, which serve() turns into an endless wait.
    int64_t next = INT64_MAX;
    for (const Peer& peer : peers) {
        next = std::min(next, peer.line->quiet_deadline_ms());
    }
    if (pty_line) {
        next = std::min(next, pty_line->quiet_deadline_ms());
    }
    // Only a rest still to come counts: one already over, or the initial 0, would make the wait 0
    // ms and the loop spin.
    if (listener && accept_rests_until_ms > now_ms) {
        next = std::min(next, accept_rests_until_ms);
    }
    for (const Watched& w : watched) {
        if (w.wake_at_ms >= 0) {
            next = std::min(next, w.wake_at_ms);
        }
    }
    return next;
}

// Built anew each round, because peers come and go, the events a line waits for change, and
// handlers may change the watched descriptors.
void StationServer::Lines::gather_polled(std::span<const Watched> watched,
                                         platform::EndRequest& end, int64_t now_ms) {
    polled.clear();
    entries.clear();
    const auto add = [&](int fd, short events, Kind kind, std::size_t index) {
        polled.push_back({fd, events, 0});
        entries.push_back({kind, index});
    };
    add(end.descriptor(), POLLIN, Kind::end, 0);
    if (accepting(now_ms)) {
        add(listener->socket.get(), POLLIN, Kind::listener, 0);
    }
    if (pty_line) {
        add(pty_line->fd(), pty_line->events(), Kind::pty, 0);
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        add(peers[i].line->fd(), peers[i].line->events(), Kind::peer, i);
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
        // An entry whose fd is -1 is added all the same: poll() skips negative descriptors and
        // reports 0 for them, which dispatch() passes over.
        add(watched[i].fd, watched[i].events, Kind::watched, i);
    }
}

void StationServer::Lines::dispatch(std::span<Watched> watched, int64_t now_ms) {
    // Peers taken now are appended after the entries polled, so the indexes stay good.
    for (std::size_t i = 0; i < polled.size(); ++i) {
        const short revents = polled[i].revents;
        if (revents == 0) {
            continue;
        }
        const Entry entry = entries[i];
        switch (entry.kind) {
            case Kind::end:
                // Nothing to do here: the descriptor only wakes the poll, and serve() sees the
                // request at its next check, once the rest of this round is served.
                break;
            case Kind::listener:
                accept_connections(now_ms);
                break;
            case Kind::pty:
                serve_pty(revents, now_ms);
                break;
            case Kind::peer:
                serve_peer(peers[entry.index], revents, now_ms);
                break;
            case Kind::watched:
                watched[entry.index].handle(watched[entry.index], revents);
                break;
        }
    }
}

StationServer::StationServer(const ServerSettings& settings, Answerer& answerer, platform::Log& log)
    : lines_(std::make_unique<Lines>(settings, answerer, log)) {
    lines_->open_endpoints();
}

StationServer::~StationServer() = default;

std::vector<std::string> StationServer::endpoints() const {
    std::vector<std::string> names;
    if (lines_->listener) {
        names.push_back(lines_->listener->endpoint);
    }
    if (lines_->pty) {
        names.push_back(lines_->pty->slave_path);
    }
    return names;
}

int StationServer::port() const {
    return lines_->listener ? lines_->listener->port : 0;
}

void StationServer::serve(std::span<Watched> watched, platform::EndRequest& end) {
    Lines& l = *lines_;
    while (!end.requested()) {
        int64_t now_ms = platform::monotonic_now_ms();
        for (Watched& w : watched) {
            if (w.wake_at_ms >= 0 && now_ms >= w.wake_at_ms) {
                // Cleared before the call, so that a new time set by the handler is not wiped out
                // afterwards.
                w.wake_at_ms = -1;
                w.handle(w, 0);
            }
        }
        // Marks the quiet peers first, so that the next call removes them together with those the
        // last dispatch() ended; only open peers then reach the poll list and the deadlines.
        l.close_quiet(now_ms);
        l.close_ended();
        l.gather_polled(watched, end, now_ms);
        const int64_t next = l.next_deadline_ms(watched, now_ms);
        // With the next deadline at 5250 and the time 5000, the wait is 250 ms; a deadline already
        // past gives 0, and none gives -1, which waits for an event alone. The clamp keeps a
        // distant deadline within poll()'s int.
        const int timeout_ms =
            next == INT64_MAX ? -1
                              : static_cast<int>(std::clamp<int64_t>(next - now_ms, 0, INT_MAX));
        if (platform::system_calls().poll(l.polled.data(), l.polled.size(), timeout_ms) < 0) {
            // The results are not valid after a failed poll, so nothing is dispatched. Starting
            // over checks `end` first, as the signal that interrupted the wait may have been the
            // request.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            throw ServerUnavailable("cannot wait for the lines: " +
                                    std::string(std::strerror(errno)));
        }
        // The clock is read again, because the wait may have lasted long since now_ms was taken.
        l.dispatch(watched, platform::monotonic_now_ms());
    }
    // Drops the TCP connections only; the listener and the pty stay open until the server itself
    // is destroyed.
    l.peers.clear();
}

}  // namespace brelon::station_protocol
