#include "station_protocol/paced_line.h"

#include <algorithm>
#include <thread>

#include "platform/descriptor.h"

namespace brelon::station_protocol {

namespace {

constexpr int bits_per_byte = 10;  // start bit, 8 data bits, stop bit

}  // namespace

PacedLine::PacedLine(int fd, int baud)
    : fd_(fd),
      byte_time_(baud > 0 ? std::chrono::nanoseconds(1'000'000'000LL * bits_per_byte / baud)
                          : std::chrono::nanoseconds(0)) {}

PacedLine::Clock::time_point PacedLine::arrived(Clock::time_point now) {
    receive_free_ = std::max(now, receive_free_) + byte_time_;
    return receive_free_;
}

bool PacedLine::send(std::string_view bytes) {
    if (byte_time_.count() == 0) {
        return platform::write_fully(fd_, bytes, -1) == platform::IoResult::done;
    }
    // Each byte is due one byte time after the one before it, however late the sleep for that
    // one woke: the line carries `baud`, not `baud` less the scheduler's delays.
    send_free_ = std::max(Clock::now(), send_free_);
    for (char byte : bytes) {
        send_free_ += byte_time_;
        std::this_thread::sleep_until(send_free_);
        if (platform::write_fully(fd_, std::string_view(&byte, 1), -1) !=
            platform::IoResult::done) {
            return false;
        }
    }
    return true;
}

}  // namespace brelon::station_protocol
