// Serial endpoints: the Linux lines a serial port number stands for (a terminal device, a TCP
// connection to a serial server, standard input and output, or a descriptor the BBS handed over,
// as it is or speaking telnet), behind one narrow interface.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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

// An open line. Not copyable; closing it (destruction) undoes what opening changed.
class Endpoint {
  public:
    virtual ~Endpoint() = default;
    // Reads what has arrived, at most buffer.size() bytes. When nothing is there it waits up
    // to `wait_us` microseconds for a byte, returning early when `wake_fd` (-1: none) becomes
    // readable. Returns the count, 0 when nothing came. A line whose other side is gone never
    // has anything again, and still waits, so that polling it costs no CPU.
    virtual std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) = 0;
    // Sends `bytes` in order. While flow control or a full buffer holds them it keeps looking
    // at the line and gives up after `hold_ms` held, or at once when the other side is gone
    // (with `give_up_without_carrier`, also when carrier is), or when `wake_fd` (-1: none)
    // becomes readable. Returns how many were handed over; on a line that is gone everything
    // vanishes and counts as sent.
    virtual std::size_t send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                             int wake_fd) = 0;
    // DCD where the device has modem lines; otherwise true while the other side is open.
    virtual bool carrier() = 0;
    // Becomes readable when bytes arrive; -1 when there is nothing to wait on.
    virtual int receive_descriptor() const = 0;
    // True once the other side was seen gone (end of file, hang-up, reset): nothing will ever
    // arrive on this line again. A dead line was never there, so it is not "gone".
    virtual bool peer_gone() const { return false; }
};

// An endpoint could not be opened; what() says why, for the operator.
class EndpointUnavailable : public std::runtime_error {
  public:
    explicit EndpointUnavailable(const std::string& why, bool busy = false)
        : std::runtime_error(why), busy_(busy) {}
    // True when another program holds the device's lock: trying again later may succeed.
    bool busy() const { return busy_; }

  private:
    bool busy_;
};

class EndpointOpener {
  public:
    virtual ~EndpointOpener() = default;
    // Opens the endpoint `name` names: a device path, "tcp:HOST:PORT", "stdio", "fd:N" or
    // "telnet:N". With `exclusive`, a device is locked against other openers while it is open.
    // Throws EndpointUnavailable.
    virtual std::unique_ptr<Endpoint> open(const std::string& name, const LineSettings& settings,
                                           bool exclusive) = 0;
    // A line on which sends vanish, nothing ever arrives and there is no carrier.
    virtual std::unique_ptr<Endpoint> dead_line();
};

// Standard input's terminal as the BBS handed it over. The modes are saved when the line is
// first made raw and put back only when the program is done with it, so the caller's keys are
// neither echoed nor cooked while the door port is closed for the station session.
class StdioTerminal {
  public:
    StdioTerminal() = default;
    StdioTerminal(const StdioTerminal&) = delete;
    StdioTerminal& operator=(const StdioTerminal&) = delete;
    ~StdioTerminal();
    // Makes a terminal on standard input raw, keeping its framing and rate.
    void make_raw();

  private:
    termios saved_{};
    bool saved_valid_ = false;
};

// The telnet state of each "telnet:N" socket, kept for the whole run: the door port is closed
// and opened again around the station session, and neither may the offers be made twice nor a
// command cut by the close come back as keys.
class TelnetStates {
  public:
    struct State;  // defined with the telnet endpoint

    TelnetStates();
    TelnetStates(const TelnetStates&) = delete;
    TelnetStates& operator=(const TelnetStates&) = delete;
    ~TelnetStates();
    // The state of socket `fd`; made on first use, with the opening offers queued.
    State& of(int fd);

  private:
    std::map<int, std::unique_ptr<State>> states_;
};

// The opener of the real endpoints.
class SystemEndpointOpener final : public EndpointOpener {
  public:
    std::unique_ptr<Endpoint> open(const std::string& name, const LineSettings& settings,
                                   bool exclusive) override;

  private:
    StdioTerminal stdio_terminal_;
    TelnetStates telnet_states_;
};

// The kinds, one file each. A device is opened without becoming a controlling terminal,
// raw, CLOCAL on, HUPCL off; `exclusive` holds flock and TIOCEXCL while it is open (a holder
// found makes EndpointUnavailable with busy()).
std::unique_ptr<Endpoint> open_device_endpoint(const std::string& path,
                                               const LineSettings& settings, bool exclusive);
// `host_port` is HOST:PORT ([v6-address]:PORT too). Connects within tcp_connect_wait_ms.
std::unique_ptr<Endpoint> open_tcp_endpoint(std::string_view host_port);
// Descriptors 0 and 1; a terminal there is made raw through `terminal`. They are never closed.
std::unique_ptr<Endpoint> open_stdio_endpoint(StdioTerminal& terminal);
// Descriptor `fd` as the BBS handed it over, read and written as it is: read only when poll()
// says it is readable, written only in pieces poll() says fit. It is never closed and its
// blocking mode (shared with the BBS) is never changed. Throws EndpointUnavailable when `fd` is
// not open, or closes on exec (one of the program's own, not handed over).
std::unique_ptr<Endpoint> open_fd_endpoint(int fd);
// Socket `fd` speaking telnet, its state kept in `states`: the program echoes and suppresses
// go-ahead, takes binary both ways and refuses every other option. Commands never reach the
// received bytes, CR NUL and CR LF arrive as CR, and a 0xFF sent is doubled on the wire. Never
// closed, blocking mode unchanged, as open_fd_endpoint.
std::unique_ptr<Endpoint> open_telnet_endpoint(int fd, TelnetStates& states);

inline constexpr std::string_view fd_prefix = "fd:";
inline constexpr std::string_view telnet_prefix = "telnet:";
// N of "fd:N" and "telnet:N": a decimal number 0..INT_MAX with nothing before or after it;
// nullopt otherwise.
std::optional<int> descriptor_number(std::string_view digits);
// True when endpoint `name` is standard input or output: "stdio", or a descriptor 0-2.
bool names_a_standard_stream(std::string_view name);

inline constexpr int tcp_connect_wait_ms = 5000;

}  // namespace brelon::platform
