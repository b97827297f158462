#include "platform/input_minimum.h"

// The kernel's termios, not the C library's: this file does not include <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstring>

#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

constexpr std::size_t most_bytes = 255;  // what a cc_t holds

}  // namespace

bool InputMinimum::set(int fd, std::size_t bytes) {
    static_assert(sizeof(termios) <= std::tuple_size_v<decltype(modes_)>);
    if (bytes == 0 || bytes > most_bytes) {
        return false;
    }
    if (!read_) {
        termios first{};
        if (system_calls().ioctl(fd, TCGETS, &first) != 0) {
            return false;
        }
        std::memcpy(modes_.data(), &first, sizeof first);
        read_ = true;
    }
    termios modes{};
    std::memcpy(&modes, modes_.data(), sizeof modes);
    if (bytes > 1) {
        modes.c_cc[VMIN] = static_cast<cc_t>(bytes);
        modes.c_cc[VTIME] = 0;
    }
    return system_calls().ioctl(fd, TCSETS, &modes) == 0;
}

}  // namespace brelon::platform
