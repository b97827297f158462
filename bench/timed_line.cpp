/*
 * Measures a session on a line from its first command to its last reply: wall time, the thread's
 * CPU time, bytes and system calls. TimedOpener::open wraps the endpoint its opener returns in a
 * TimedEndpoint, whose send and receive write into a LineTimes that the caller owns. The call
 * counts come from one counter shared by the whole file, which grows only through the functions
 * that counting_calls puts in its table. A session cut short needs cpu_at_end before cpu_s is
 * asked for.
 */
#include "timed_line.h"

#include <algorithm>
#include <atomic>
#include <string_view>

namespace brelon::bench {

namespace {

// The table is of plain function pointers, so its count lives here.
std::atomic<long> seam_calls{0};

// Owns the wrapped line but only refers to the LineTimes, which must therefore outlive the
// endpoint. The figures can still be read after the line is closed.
class TimedEndpoint final : public platform::Endpoint {
  public:
    TimedEndpoint(std::unique_ptr<platform::Endpoint> line, LineTimes& times)
        : line_(std::move(line)), times_(times) {}
    std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) override {
        const std::size_t n = line_->receive(buffer, wait_us, wake_fd);
        if (n > 0) {
            // The clocks are read at the replies' CRs only, where the last reply ends, so that
            // the yardstick does not weigh on the door: even the vDSO's clock costs a door woken
            // by each byte a good part of its work.
            const std::string_view got(buffer.data(), n);
            if (got.find('\r') != std::string_view::npos) {
                times_.last_receive_s = seconds_on(CLOCK_MONOTONIC);
                times_.line_ends +=
                    static_cast<std::size_t>(std::count(got.begin(), got.end(), '\r'));
                // With replies_expected at 3, reads that bring the first two CRs leave the CPU
                // time unset and the read that brings the third sets it. A later CR sets it again,
                // so the last one counts.
                if (times_.line_ends >= times_.replies_expected) {
                    times_.last_receive_cpu_s = seconds_on(CLOCK_THREAD_CPUTIME_ID);
                }
                times_.last_receive_calls = seam_calls;
            }
            times_.received += n;
        }
        return n;
    }
    std::size_t send(std::string_view bytes, int hold_ms, bool give_up, int wake_fd) override {
        // Taken once, before the bytes are passed on, so the first send's own CPU time and calls
        // fall inside the measured span.
        if (!times_.first_send_s) {
            times_.first_send_s = seconds_on(CLOCK_MONOTONIC);
            times_.first_send_cpu_s = seconds_on(CLOCK_THREAD_CPUTIME_ID);
            times_.first_send_calls = seam_calls;
        }
        times_.sent += bytes.size();
        return line_->send(bytes, hold_ms, give_up, wake_fd);
    }
    bool wake_after(std::size_t bytes) override { return line_->wake_after(bytes); }
    bool carrier() override { return line_->carrier(); }
    int receive_descriptor() const override { return line_->receive_descriptor(); }
    int hang_up_descriptor() const override { return line_->hang_up_descriptor(); }
    bool carrier_needs_asking() const override { return line_->carrier_needs_asking(); }
    bool peer_gone() const override { return line_->peer_gone(); }
    bool is_network_connection() const override { return line_->is_network_connection(); }
    std::optional<int32_t> rate_refused() const override { return line_->rate_refused(); }

  private:
    std::unique_ptr<platform::Endpoint> line_;
    LineTimes& times_;
};

}  // namespace

double LineTimes::cpu_s() const {
    // A start of 1.25 and an end of 1.75 give 0.5. With a start but no end the result would be
    // negative, which is why cpu_at_end has to come first.
    return last_receive_cpu_s.value_or(0) - first_send_cpu_s.value_or(0);
}

void LineTimes::cpu_at_end() {
    // Keeps a reading already taken at a CR. The clock is the calling thread's, so this belongs on
    // the thread that ran the session.
    if (!last_receive_cpu_s) {
        last_receive_cpu_s = seconds_on(CLOCK_THREAD_CPUTIME_ID);
    }
}

double seconds_on(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

platform::SystemCalls counting_calls() {
    using platform::real_system_calls;
    platform::SystemCalls calls = real_system_calls();
    // Only a lambda without captures converts to a function pointer, so each one fetches the real
    // table again instead of capturing it. Entries not replaced here keep the real function and go
    // uncounted.
    calls.read = [](int fd, void* buffer, std::size_t count) {
        ++seam_calls;
        return real_system_calls().read(fd, buffer, count);
    };
    calls.write = [](int fd, const void* data, std::size_t count) {
        ++seam_calls;
        return real_system_calls().write(fd, data, count);
    };
    calls.poll = [](pollfd* fds, nfds_t count, int timeout_ms) {
        ++seam_calls;
        return real_system_calls().poll(fds, count, timeout_ms);
    };
    calls.ppoll = [](pollfd* fds, nfds_t count, const timespec* timeout) {
        ++seam_calls;
        return real_system_calls().ppoll(fds, count, timeout);
    };
    calls.ioctl = [](int fd, unsigned long request, void* argument) {
        ++seam_calls;
        return real_system_calls().ioctl(fd, request, argument);
    };
    calls.open = [](const char* path, int flags, mode_t mode) {
        ++seam_calls;
        return real_system_calls().open(path, flags, mode);
    };
    return calls;
}

long counted_calls() {
    return seam_calls;
}

std::unique_ptr<platform::Endpoint> TimedOpener::open(const std::string& name,
                                                      const platform::LineSettings& settings,
                                                      const platform::TurnWait* exclusive) {
    return std::make_unique<TimedEndpoint>(opener_.open(name, settings, exclusive), times_);
}

station::PortSettings station_port(int baud) {
    station::PortSettings port;
    port.port = 1;
    port.data_bits = 8;
    port.stop_bits = 1;
    port.baud = baud;
    return port;
}

}  // namespace brelon::bench
