// The eight values that open a serial port, in the order the serial kit takes them.
#pragma once

#include <cstdint>

namespace brelon::station {

struct PortSettings {
    int16_t port = 0;           // 0 no port; 1-4 COM1-COM4; else a UART base I/O address
    int16_t irq_or_status = 0;  // the IRQ (0: the port's default)
    int16_t data_bits = 0;      // 7 or 8
    int16_t parity = 0;         // 0 none, 1 odd, 2 even
    int16_t stop_bits = 0;      // 2 two, anything else one
    int32_t baud = 0;           // bits per second; 0 keeps the line's rate and framing
    int16_t handshake = 0;      // 0 none, 1 XON/XOFF, 2 CTS/RTS, 3 both
    int16_t use_fossil = 0;     // 1 through the FOSSIL driver, 0 direct

    bool operator==(const PortSettings&) const = default;
};

}  // namespace brelon::station
