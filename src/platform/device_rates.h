// The rates of a terminal device as the kernel keeps them (termios2), for rates without a
// termios constant and for reading back what a line runs at. Free of <termios.h>, whose
// definitions clash with the kernel's.
#pragma once

#include <cstdint>
#include <optional>

namespace brelon::platform {

struct LineRates {
    uint32_t input = 0;  // bits per second
    uint32_t output = 0;
    bool operator==(const LineRates&) const = default;
};

// Sets a rate that has no termios constant; false when the driver refuses it.
bool set_arbitrary_rate(int fd, int32_t baud);
// The rates the line runs at; nullopt when the device cannot tell.
std::optional<LineRates> read_line_rates(int fd);
// Gives the line back rates read earlier, its other modes as they are now (a line whose modes
// name a rate by its constant runs at that constant's rate).
bool restore_line_rates(int fd, const LineRates& rates);

}  // namespace brelon::platform
