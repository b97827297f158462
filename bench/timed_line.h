// A station line timed as the benchmark needs it: when the first command went out and the last
// reply came in, the thread's CPU time and the system calls made through the platform's seam
// at each, so that a session is measured from its first command to its last reply.
#pragma once

#include <time.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/endpoint.h"
#include "platform/system_calls.h"
#include "station/port_settings.h"

namespace brelon::bench {

double seconds_on(clockid_t clock);

// The real calls, each counted (the clocks are not: the vDSO answers the ones the door reads).
platform::SystemCalls counting_calls();
// The calls counted so far.
long counted_calls();

// When a line was first sent to and last received from, with the calling thread's CPU time and
// the counted calls at each.
struct LineTimes {
    std::optional<double> first_send_s, first_send_cpu_s;
    double last_receive_s = 0;
    std::optional<double> last_receive_cpu_s;
    long first_send_calls = 0, last_receive_calls = 0;
    std::size_t sent = 0, received = 0;  // bytes
    // The thread's CPU clock is a system call: it is read at the replies' CRs only from this
    // many on, where the session's last reply can end, not on the way from every CR to the next
    // command. A session cut short reads it at its end (cpu_at_end).
    std::size_t replies_expected = 0;
    std::size_t line_ends = 0;
    // The CPU seconds from the first command to the last reply.
    double cpu_s() const;
    // The CPU clock now, where no CR read it.
    void cpu_at_end();
};

// Opens lines through `opener`, each timed into `times`.
class TimedOpener final : public platform::EndpointOpener {
  public:
    TimedOpener(LineTimes& times, platform::EndpointOpener& opener)
        : times_(times), opener_(opener) {}
    std::unique_ptr<platform::Endpoint> open(const std::string& name,
                                             const platform::LineSettings& settings,
                                             const platform::TurnWait* exclusive) override;

  private:
    LineTimes& times_;
    platform::EndpointOpener& opener_;
};

// COM1 at `baud`, 8N1: the station's port of the benchmark's sessions.
station::PortSettings station_port(int baud);

}  // namespace brelon::bench
