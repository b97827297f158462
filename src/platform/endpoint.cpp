/*
 * Turns an endpoint name into an open line, and does the receiving and sending for lines that are
 * read and written through descriptors. SystemEndpointOpener::open chooses the kind of line from
 * the name; an exclusive open of a device or TCP station also waits in a queue, and the line is
 * then wrapped together with its turn. In StreamEndpoint, receive and send share gone_: once
 * either finds the other side gone, receive only pauses and send counts everything as sent. Waits
 * also watch a descriptor that lets the program cut them short.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>

#include "platform/descriptor.h"
#include "platform/station_lock.h"
#include "platform/stream_endpoint.h"
#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

// The longest single wait inside send(), so that a lost carrier or a closed other side is noticed
// soon even when hold_ms is long.
constexpr int hold_check_ms = 100;
constexpr int busy_device_retry_ms = 250;
// A descriptor shared with others stays blocking; it is written in pieces that a pipe or a
// terminal reporting room is known to take without blocking.
constexpr std::size_t shared_piece = 256;

timespec microseconds(int wait_us) {
    // A negative wait becomes zero, because ppoll refuses a negative time. 1500000 gives 1 second
    // and 500000000 nanoseconds.
    wait_us = std::max(wait_us, 0);
    return timespec{wait_us / 1000000, static_cast<long>(wait_us % 1000000) * 1000L};
}

bool does_not_block(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) != 0;
}

bool writable_now(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return system_calls().poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

// Stands in for a line that does not exist. Receiving still spends the asked wait, so a caller
// that polls in a loop does not spin, and sending reports every byte as taken, so nothing is
// retried.
class DeadEndpoint final : public Endpoint {
  public:
    std::size_t receive(std::span<char>, int wait_us, int wake_fd) override {
        pause_microseconds(wait_us, wake_fd);
        return 0;
    }
    std::size_t send(std::string_view bytes, int, bool, int) override { return bytes.size(); }
    bool carrier() override { return false; }
    int receive_descriptor() const override { return -1; }
};

// A line held in turn: the line is closed before the turn passes to the next waiter.
class EndpointInTurn final : public Endpoint {
  public:
    EndpointInTurn(StationTurn turn, std::unique_ptr<Endpoint> line)
        : turn_(std::move(turn)), line_(std::move(line)) {}
    std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) override {
        return line_->receive(buffer, wait_us, wake_fd);
    }
    std::size_t send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                     int wake_fd) override {
        return line_->send(bytes, hold_ms, give_up_without_carrier, wake_fd);
    }
    bool carrier() override { return line_->carrier(); }
    int receive_descriptor() const override { return line_->receive_descriptor(); }
    bool peer_gone() const override { return line_->peer_gone(); }
    std::optional<int32_t> rate_refused() const override { return line_->rate_refused(); }
    void keep_line_up_at_close() override { line_->keep_line_up_at_close(); }

  private:
    // The order of these two members matters: they are destroyed last to first, so the line closes
    // while the turn is still held. Swapped, the next waiter could start on a line that is still
    // open.
    StationTurn turn_;
    std::unique_ptr<Endpoint> line_;
};

std::unique_ptr<Endpoint> held_in_turn(std::optional<StationTurn> turn,
                                       std::unique_ptr<Endpoint> line) {
    // Without a turn there is nothing to hold, so the line is returned unwrapped.
    if (!turn) {
        return line;
    }
    return std::make_unique<EndpointInTurn>(std::move(*turn), std::move(line));
}

// The station's turn; none when the lock directory cannot be used, which the operator is told.
std::optional<StationTurn> wait_in_queue(const std::string& directory, const std::string& key,
                                         const TurnWait& exclusive) {
    TurnTimings timings;
    timings.stall_ms = exclusive.stall_ms;
    try {
        return wait_for_turn(directory, key, exclusive.end_request, timings);
    } catch (const LockDirectoryUnusable& failure) {
        if (exclusive.notice) {
            exclusive.notice(std::string(failure.what()) +
                             "; the station is opened without the queue");
        }
        return std::nullopt;
    } catch (const TurnStalled& failure) {
        // Marked busy, so that the caller can tell a station held by someone else from one that
        // cannot be opened.
        throw EndpointUnavailable(failure.what(), true);
    }
}

// A device's queue is named by its device number, so that every path to it shares one.
std::optional<std::string> device_key(const std::string& path) {
    // stat follows links, so a link and the device node it points to give the same key.
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return std::nullopt;  // the open says why it is no device
    }
    return device_station_key(major(device.st_rdev), minor(device.st_rdev));
}

// The device's own lock may still be held by a program outside the queue (or by anyone when
// the queue cannot be used): it is tried again until the holder has kept it for the whole wait.
std::unique_ptr<Endpoint> open_locked_device(const std::string& path, const LineSettings& settings,
                                             const TurnWait& exclusive) {
    using std::chrono::steady_clock;
    const auto started = steady_clock::now();
    for (;;) {
        try {
            return open_device_endpoint(path, settings, true);
        } catch (const EndpointUnavailable& failure) {
            const auto waited = steady_clock::now() - started;
            // Only a busy line is worth another try; other failures go to the caller at once. With
            // a stall_ms of 30000 and pauses of 250 ms, that makes at most about 120 tries before
            // the busy failure is passed on.
            if (!failure.busy() || waited >= std::chrono::milliseconds(exclusive.stall_ms)) {
                throw;
            }
        }
        // The pause between tries waits on the end request, so that a request to end cuts it short
        // and is acted on before the next try.
        pollfd end{exclusive.end_request.descriptor(), POLLIN, 0};
        ::poll(&end, 1, busy_device_retry_ms);
        check_end_request(exclusive.end_request);
    }
}

}  // namespace

// With no wake_fd, ppoll gets no descriptors and simply sleeps. A signal may end the pause early,
// so callers cannot count on its full length.
void pause_microseconds(int wait_us, int wake_fd) {
    pollfd p{wake_fd, POLLIN, 0};
    timespec ts = microseconds(wait_us);
    ::ppoll(wake_fd >= 0 ? &p : nullptr, wake_fd >= 0 ? 1 : 0, &ts, nullptr);
}

// Whether the input blocks is looked up once, here; receive() relies on it, so the descriptor's
// O_NONBLOCK flag must not be cleared afterwards.
StreamEndpoint::StreamEndpoint(int in_fd, int out_fd, bool shared_output)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      shared_output_(shared_output),
      in_nonblocking_(does_not_block(in_fd)) {}

std::size_t StreamEndpoint::receive(std::span<char> buffer, int wait_us, int wake_fd) {
    // A descriptor at its end stays readable, so polling it would return at once every time; the
    // pause keeps the caller's loop slow.
    if (gone_) {
        pause_microseconds(wait_us, wake_fd);
        return 0;
    }
    // A look without a wait on a descriptor that does not block is the read alone: it says
    // whether anything is there, and whether the other side is gone, as poll() would.
    if (wait_us > 0 || !in_nonblocking_) {
        pollfd fds[2] = {{in_fd_, POLLIN | POLLRDHUP, 0}, {wake_fd, POLLIN, 0}};
        timespec ts = microseconds(wait_us);
        int ready = ::ppoll(fds, wake_fd >= 0 ? 2 : 1, &ts, nullptr);
        // Covers a timeout, an interrupted wait, and a wake-up by wake_fd alone. In the last case
        // a read could block, since nothing is known to be there.
        if (ready <= 0 || fds[0].revents == 0) {
            return 0;
        }
    }
    ssize_t n = read_some(in_fd_, buffer);
    if (n > 0) {
        return static_cast<std::size_t>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    gone_ = true;  // end of file, EIO from a closed pty master, ECONNRESET
    return 0;
}

// Alternates between writing and waiting for room. The hold time runs from the first refused write
// since the last progress, not from the start of the call, so a slow line that keeps taking bytes
// is never given up for its total time.
std::size_t StreamEndpoint::send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                                 int wake_fd) {
    using std::chrono::steady_clock;
    const SystemCalls& calls = system_calls();
    std::size_t done = 0;
    bool held = false;
    steady_clock::time_point held_since{};
    while (done < bytes.size()) {
        if (gone_) {
            // Claims the whole length, even when only part went out, so that callers do not offer
            // the rest again to a line that is gone.
            return bytes.size();
        }
        std::size_t piece = bytes.size() - done;
        ssize_t n = -1;
        // Preset for the case below where a shared output has no room and no write is tried: n
        // stays -1 and the code goes on as if the write had been refused.
        errno = EAGAIN;
        if (!shared_output_) {
            n = calls.write(out_fd_, bytes.data() + done, piece);
        } else if (writable_now(out_fd_)) {
            n = calls.write(out_fd_, bytes.data() + done, std::min(piece, shared_piece));
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            held = false;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            gone_ = true;  // EPIPE, EIO, ECONNRESET
            continue;
        }
        // Held by flow control or a full buffer.
        if (!other_side_open() || (give_up_without_carrier && !carrier())) {
            return done;
        }
        auto now = steady_clock::now();
        if (!held) {
            held = true;
            held_since = now;
        }
        const long long held_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - held_since).count();
        // With a hold_ms of 0 this returns at the first refusal, without waiting.
        if (held_ms >= hold_ms) {
            return done;
        }
        pollfd p[2] = {{out_fd_, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        // The wait never runs past the limit: with hold_ms 250 and 200 already held, it is 50 ms
        // and not 100.
        int slice = static_cast<int>(std::min<long long>(hold_check_ms, hold_ms - held_ms));
        if (calls.poll(p, 2, slice) > 0) {
            if (p[0].revents & (POLLHUP | POLLERR)) {
                gone_ = true;
            } else if (p[1].revents & POLLIN) {
                return done;  // the program is asked to end: nothing may hold it
            }
        }
    }
    return done;
}

bool StreamEndpoint::other_side_open() {
    if (gone_) {
        return false;
    }
    // Asks about the input descriptor, even though send() writes to the output, and takes no bytes
    // from it. POLLHUP, POLLERR and POLLNVAL are reported without being asked for.
    pollfd p{in_fd_, POLLRDHUP, 0};
    if (system_calls().poll(&p, 1, 0) > 0 &&
        (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))) {
        // Whatever is still buffered can be read; the next read finds the end and marks it.
        return false;
    }
    return true;
}

std::unique_ptr<Endpoint> EndpointOpener::dead_line() {
    return std::make_unique<DeadEndpoint>();
}

SystemEndpointOpener::SystemEndpointOpener()
    : SystemEndpointOpener(std::string(default_lock_directory)) {}

SystemEndpointOpener::SystemEndpointOpener(std::string lock_directory)
    : lock_directory_(std::move(lock_directory)), kept_lines_(std::make_shared<KeptLineModes>()) {}

std::optional<int> descriptor_number(std::string_view digits) {
    int number = -1;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, number);
    // from_chars accepts a minus sign and stops quietly at the first character that is no digit,
    // hence the tests of the front and of the stop: "-1" and "12x" are refused. Emptiness is
    // tested first because front() needs a character.
    if (digits.empty() || digits.front() == '-' || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

bool names_a_standard_stream(std::string_view name) {
    if (name == "stdio") {
        return true;
    }
    for (std::string_view prefix : {fd_prefix, telnet_prefix}) {
        if (name.starts_with(prefix)) {
            const auto fd = descriptor_number(name.substr(prefix.size()));
            // "fd:2" is a standard stream and "telnet:3" is not; a malformed number such as "fd:x"
            // gives false here and is refused only by open().
            return fd && *fd <= STDERR_FILENO;
        }
    }
    return false;
}

// Names are matched in a fixed order, and whatever fits no known form is taken as a device path.
// `exclusive` matters only for TCP stations and devices; the other kinds ignore it.
std::unique_ptr<Endpoint> SystemEndpointOpener::open(const std::string& name,
                                                     const LineSettings& settings,
                                                     const TurnWait* exclusive) {
    constexpr std::string_view tcp_prefix = "tcp:";
    if (name == "stdio") {
        return open_stdio_endpoint(stdio_terminal_);
    }
    if (name.starts_with(tcp_prefix)) {
        const std::string_view host_port = std::string_view(name).substr(tcp_prefix.size());
        if (exclusive == nullptr) {
            return open_tcp_endpoint(host_port);
        }
        // Declared outside the callback, because the turn taken during the open must outlast it
        // and be joined to the finished line. If the open throws, the turn goes with this
        // variable.
        std::optional<StationTurn> turn;
        auto line =
            open_tcp_endpoint(host_port, [&](const std::string& host, const std::string& port) {
                turn = wait_in_queue(lock_directory_, tcp_station_key(host, port), *exclusive);
            });
        return held_in_turn(std::move(turn), std::move(line));
    }
    for (std::string_view prefix : {fd_prefix, telnet_prefix}) {
        if (!name.starts_with(prefix)) {
            continue;
        }
        const auto fd = descriptor_number(std::string_view(name).substr(prefix.size()));
        if (!fd) {
            throw EndpointUnavailable("not a descriptor number");
        }
        return prefix == fd_prefix ? open_fd_endpoint(*fd)
                                   : open_telnet_endpoint(*fd, telnet_states_);
    }
    if (name.empty()) {
        throw EndpointUnavailable("the endpoint is empty");
    }
    if (exclusive == nullptr) {
        return open_device_endpoint(name, settings, false, kept_lines_);
    }
    std::optional<StationTurn> turn;
    // Without a key no turn is taken, and the open below is left to report what is wrong with the
    // path.
    if (auto key = device_key(name)) {
        turn = wait_in_queue(lock_directory_, *key, *exclusive);
    }
    auto line = open_locked_device(name, settings, *exclusive);
    return held_in_turn(std::move(turn), std::move(line));
}

}  // namespace brelon::platform
