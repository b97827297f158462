// The part the endpoint kinds share: reading, sending and hang-up detection on a pair of
// descriptors. Each kind adds how it opens, how it closes and, for devices, DCD.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/device_rates.h"
#include "platform/endpoint.h"

namespace brelon::platform {

class StreamEndpoint : public Endpoint {
  public:
    std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) override;
    std::size_t send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                     int wake_fd) override;
    // The other side being open; devices with modem lines add DCD.
    bool carrier() override { return other_side_open(); }
    int receive_descriptor() const override { return gone_ ? -1 : in_fd_; }
    bool peer_gone() const override { return gone_; }

  protected:
    // `shared_output`: the output descriptor belongs to others too (standard output), so it
    // stays blocking and is written only in pieces it is known to take at once.
    StreamEndpoint(int in_fd, int out_fd, bool shared_output);

    // False once a read, a write or poll() showed the other side gone (EOF, EIO, hang-up,
    // ECONNRESET, EPIPE), or poll() shows a hang-up now. Looks without waiting.
    bool other_side_open();
    bool gone() const { return gone_; }

  private:
    // Writes what of `rest` the line takes now, retrying EINTR: the count, 0 when the line
    // holds the bytes or was found gone.
    std::size_t write_now(std::string_view rest);
    // Waits up to `wait_ms` for room; false when `wake_fd` (-1: none) became readable.
    bool wait_for_room(int wait_ms, int wake_fd);

    int in_fd_;
    int out_fd_;
    bool shared_output_;
    bool in_nonblocking_;  // a look without a wait is a read alone
    bool gone_ = false;
};

// Sleeps up to `wait_us` microseconds, waking early when `wake_fd` (-1: none) is readable.
void pause_microseconds(int wait_us, int wake_fd);

}  // namespace brelon::platform
