// Serial endpoints: the Linux lines a serial port number stands for (a terminal device, a TCP
// connection to a serial server, standard input and output, or a descriptor the BBS handed over,
// as it is or speaking telnet), behind one narrow interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/signals.h"

namespace brelon::platform {

// What a line is opened with. Framing and rate apply to terminal devices only.
struct LineSettings {
    int data_bits = 8;  // 5-8; anything else keeps the device's setting
    int parity = 0;     // 0 none, 1 odd, 2 even
    int stop_bits = 1;  // 2 two, anything else one
    int32_t baud = 0;   // bits per second; 0 keeps the device's rate and framing
    bool xon_xoff = false;
    bool cts_rts = false;
};

// An open line. Not copyable. Closing it (destruction) gives a terminal device back as it was
// found: its modes exactly (HUPCL included, so a line that hangs up when closed does), its
// rates, and its exclusive mode. What closing cannot undo: the bytes read and sent, and the modem
// lines the device's first opening raised. Standard input's modes come back when its StdioTerminal
// goes, not when the endpoint does.
class Endpoint {
  public:
    virtual ~Endpoint() = default;
    // Reads what has arrived, at most buffer.size() bytes. When nothing is there it waits up
    // to `wait_us` microseconds for a byte, returning early when `wake_fd` (-1: none) becomes
    // readable. Returns the count, 0 when nothing came. A line whose other side is gone never
    // has anything again, and still waits, so that polling it costs no CPU.
    virtual std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) = 0;
    // From now on a wait on receive_descriptor() (and receive()'s own) finds the line readable
    // only once `bytes` have arrived, or at a hang-up; 1 is every byte. A read still takes what
    // has come. Where the line cannot do this (a UART, whose driver may take new modes as a new
    // set-up) every byte wakes the wait, as before. True when the line's waits now wait for
    // `bytes`.
    virtual bool wake_after(std::size_t bytes) { return bytes <= 1; }
    // Sends `bytes` in order. While flow control or a full buffer holds them it keeps looking
    // at the line and gives up after `hold_ms` held, or at once when the other side is gone
    // (with `give_up_without_carrier`, also when carrier is), or when `wake_fd` (-1: none)
    // becomes readable. Returns how many were handed over; on a line that is gone everything
    // vanishes and counts as sent.
    virtual std::size_t send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                             int wake_fd) = 0;
    // DCD where the device has modem lines (asked at most every 250 ms, so a drop shows within
    // that, or once its watch tells of a change); otherwise true while the other side is open.
    virtual bool carrier() = 0;
    // Becomes readable when bytes arrive; -1 when there is nothing to wait on.
    virtual int receive_descriptor() const = 0;
    // The descriptor whose hang-up (end of file, reset, a pty's other side closed) means the
    // other side has gone, whatever bytes are held back; -1 when there is none.
    virtual int hang_up_descriptor() const { return receive_descriptor(); }
    // True when the carrier can drop without the descriptors telling (DCD on a line with modem
    // lines): only asking carrier() finds it.
    virtual bool carrier_needs_asking() const { return false; }
    // For a carrier that needs asking: a descriptor that becomes readable when it may have
    // changed (a watch on the modem lines), which a wait adds to its own; -1 when there is none.
    virtual int carrier_change_descriptor() { return -1; }
    // How often a wait must look at the line itself (receive(), carrier()), because neither its
    // descriptors nor a watch tell what the wait is for: a carrier that only asking finds gone,
    // or the room to go on with protocol replies held back; 0 when they tell.
    virtual int line_look_ms() const { return carrier_needs_asking() ? 250 : 0; }
    // True once the other side was seen gone (end of file, hang-up, reset): nothing will ever
    // arrive on this line again. A dead line was never there, so it is not "gone".
    virtual bool peer_gone() const { return false; }
    // True for a connection over the network, where a serial server may speak for its device
    // before it closes; a device, a pty or an inherited descriptor is the station's own line.
    virtual bool is_network_connection() const { return false; }
    // When the device did not take the rate it was opened with: the rate the line runs at
    // instead (0 when it cannot tell). Nothing when it took it, or no rate was asked.
    virtual std::optional<int32_t> rate_refused() const { return std::nullopt; }
};

// An endpoint could not be opened; what() says why, for the operator.
class EndpointUnavailable : public std::runtime_error {
  public:
    explicit EndpointUnavailable(const std::string& why, bool busy = false)
        : std::runtime_error(why), busy_(busy) {}
    // True when another program holds the line (for an exclusive open: held it for as long as
    // the open waits).
    bool busy() const { return busy_; }

  private:
    bool busy_;
};

// How an exclusive open waits for its turn at a line that other programs on this machine use too.
struct TurnWait {
    EndRequest& end_request;  // ends the wait at once, with EndRequested
    int stall_ms = 30000;     // gives up (busy) after this long in which the holder has not changed
    // Told, in one line for the operator, what weakens the queue (a directory every local user
    // may write).
    std::function<void(const std::string&)> notice;
};

class EndpointOpener {
  public:
    virtual ~EndpointOpener() = default;
    // Opens the endpoint `name` names: a device path, "tcp:HOST:PORT", "stdio", "fd:N" or
    // "telnet:N". With `exclusive` (nullptr: shared), a device or TCP station is held against
    // other exclusive openers, which wait in turn, for as long as it is open. Throws
    // EndpointUnavailable, and EndRequested from the wait.
    virtual std::unique_ptr<Endpoint> open(const std::string& name, const LineSettings& settings,
                                           const TurnWait* exclusive) = 0;
    // A line on which sends vanish, nothing ever arrives and there is no carrier.
    virtual std::unique_ptr<Endpoint> dead_line();
};

inline constexpr std::string_view fd_prefix = "fd:";
inline constexpr std::string_view telnet_prefix = "telnet:";
// N of "fd:N" and "telnet:N": a decimal number 0..INT_MAX with nothing before or after it;
// nullopt otherwise.
std::optional<int> descriptor_number(std::string_view digits);
// True when endpoint `name` is standard input or output: "stdio", or a descriptor 0-2.
bool names_a_standard_stream(std::string_view name);

}  // namespace brelon::platform
