// The byte operations of the serial kit on the port that is open, as the door's output
// primitives use them; the kit implements them, tests replace them.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

namespace brelon::station {

// The carrier-loss event: raised by a kit operation that finds the caller's carrier gone while
// the handler is armed (watch mode 2); it unwinds to the door's top level.
class CarrierLost : public std::exception {
  public:
    const char* what() const noexcept override { return "carrier lost"; }
};

// What a wait on the line found when it returned.
struct LineWait {
    bool byte = false;   // a received byte can be read
    bool woken = false;  // the wake descriptor was readable
    bool ended = false;  // the end request's descriptor was readable
    // False when the line cannot tell what ended the wait: only `byte` is known, and whoever
    // waited must look at the wake descriptor and the end request itself.
    bool told = false;
};

class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Nonzero when a received byte can be read; looks without waiting.
    virtual int serial_data_waiting() = 0;
    // Waits up to `wait_ms` for a received byte, sleeping until one arrives, `wake_fd` (-1:
    // none) becomes readable or the end is requested. True when a byte can be read.
    virtual bool serial_wait_data(int wait_ms, int wake_fd) = 0;
    // Waits as serial_wait_data does, and says what was ready when the wait returned.
    virtual LineWait serial_wait_telling(int wait_ms, int wake_fd) {
        return {.byte = serial_wait_data(wait_ms, wake_fd)};
    }
    // The line's next waits report a byte only once `bytes` have come, where the line can
    // (see Endpoint::wake_after); a wait that ends short of them still reads what came. 1 is
    // every byte.
    virtual void serial_wake_after(std::size_t bytes) { (void)bytes; }
    // Nonzero when a received byte can be read that the line holds already: what its last
    // read brought, without asking the line again.
    virtual int serial_data_held() { return serial_data_waiting(); }
    // The next received byte; only after a nonzero serial_data_waiting.
    virtual uint8_t serial_read_byte() = 0;
    // 1 when sent (also when no port is open), 0 when the kit gave up.
    virtual int serial_send_byte(uint8_t byte) = 0;
    virtual void serial_send_text(std::string_view text) = 0;
    // A descriptor that becomes readable when a byte arrives; -1 when there is none.
    virtual int receive_descriptor() const = 0;
    // True once the other side of the open line was seen gone: nothing more will arrive.
    virtual bool serial_line_gone() const { return false; }
    // True when the open line is a network connection (see Endpoint::is_network_connection).
    virtual bool serial_line_networked() const { return false; }
    // Readable when the open line's carrier may have changed, where only asking finds its loss
    // (see Endpoint::carrier_change_descriptor); -1 when there is none.
    virtual int carrier_change_descriptor() { return -1; }
    // How often a wait must look at the open line itself (see Endpoint::line_look_ms); 0 when
    // its descriptors tell.
    virtual int line_look_ms() const { return 0; }
};

}  // namespace brelon::station
