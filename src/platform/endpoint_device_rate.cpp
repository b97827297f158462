// Rates as the kernel keeps them, through termios2: rates without a termios constant, and the
// rates a line runs at (its kernel header cannot share a file with <termios.h>).
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstdint>

#include "platform/device_rates.h"
#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

bool get_termios2(int fd, struct termios2& t) {
    return system_calls().ioctl(fd, TCGETS2, &t) == 0;
}

bool set_termios2(int fd, struct termios2& t) {
    return system_calls().ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace

bool set_arbitrary_rate(int fd, int32_t baud) {
    struct termios2 t {};
    if (!get_termios2(fd, t)) {
        return false;
    }
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    return set_termios2(fd, t);
}

std::optional<LineRates> read_line_rates(int fd) {
    struct termios2 t {};
    if (!get_termios2(fd, t)) {
        return std::nullopt;
    }
    return LineRates{t.c_ispeed, t.c_ospeed};
}

bool restore_line_rates(int fd, const LineRates& rates) {
    struct termios2 t {};
    if (!get_termios2(fd, t)) {
        return false;
    }
    t.c_ispeed = rates.input;
    t.c_ospeed = rates.output;
    return set_termios2(fd, t);
}

}  // namespace brelon::platform
