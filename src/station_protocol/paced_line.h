// A serial line's pace over a descriptor that has none of its own (a pty, a socket): bytes are
// taken and sent as a line at a given rate would carry them, both ways at once.
#pragma once

#include <chrono>
#include <string_view>

namespace brelon::station_protocol {

class PacedLine {
  public:
    using Clock = std::chrono::steady_clock;

    // `baud` 0 carries bytes as fast as the descriptor takes them.
    PacedLine(int fd, int baud);

    // When a byte read at `now` had finished arriving on the wire.
    Clock::time_point arrived(Clock::time_point now);

    // Sends `bytes`, each one when the wire has carried it (blocking); false when the other
    // side is gone.
    bool send(std::string_view bytes);

  private:
    int fd_;
    std::chrono::nanoseconds byte_time_;
    Clock::time_point receive_free_{};
    Clock::time_point send_free_{};
};

}  // namespace brelon::station_protocol
