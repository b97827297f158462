// Serial endpoints: the Linux lines a serial port number stands for (a terminal device, a TCP
// connection to a serial server, standard input and output, or a descriptor the BBS handed over,
// as it is or speaking telnet), behind one narrow interface.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/device_rates.h"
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
// rates, and its exclusive mode; keep_line_up_at_close makes the one exception. What closing
// cannot undo: the bytes read and sent, and the modem lines the device's first opening raised.
// Standard input's modes come back when its StdioTerminal goes, not when the endpoint does.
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
    // DCD where the device has modem lines (asked at most every 250 ms, so a drop shows within
    // that); otherwise true while the other side is open.
    virtual bool carrier() = 0;
    // Becomes readable when bytes arrive; -1 when there is nothing to wait on.
    virtual int receive_descriptor() const = 0;
    // True once the other side was seen gone (end of file, hang-up, reset): nothing will ever
    // arrive on this line again. A dead line was never there, so it is not "gone".
    virtual bool peer_gone() const { return false; }
    // When the device did not take the rate it was opened with: the rate the line runs at
    // instead (0 when it cannot tell). Nothing when it took it, or no rate was asked.
    virtual std::optional<int32_t> rate_refused() const { return std::nullopt; }
    // Makes the closing of this endpoint leave the line up: a device gets its modes back with
    // HUPCL off, so closing it does not hang up, and the opener that opened it keeps the modes
    // it was found with for the next opening of the same device (whose closing gives them
    // back) or, when none comes, gives them back when it goes. Other kinds close as always.
    virtual void keep_line_up_at_close() {}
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
    // Told, in one line for the operator, why the open goes on without waiting in the queue.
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

// The device lines closed keeping the line up (Endpoint::keep_line_up_at_close), by device:
// the modes each was found with before its first opening. Opening such a device again takes
// them (the line is then given them back when that endpoint closes); a line still kept when
// this goes is opened once more to get them back.
class KeptLineModes {
  public:
    struct Kept {
        std::string path;
        termios modes{};
        std::optional<LineRates> rates;
    };
    KeptLineModes() = default;
    KeptLineModes(const KeptLineModes&) = delete;
    KeptLineModes& operator=(const KeptLineModes&) = delete;
    ~KeptLineModes();
    void keep(dev_t device, Kept kept) { lines_[device] = std::move(kept); }
    std::optional<Kept> take(dev_t device);

  private:
    std::map<dev_t, Kept> lines_;
};

// The opener of the real endpoints. Exclusive openers queue in `lock_directory` (see
// station_lock.h; /run/lock by default); where it cannot be used, a device is still locked.
class SystemEndpointOpener final : public EndpointOpener {
  public:
    SystemEndpointOpener();
    explicit SystemEndpointOpener(std::string lock_directory);
    std::unique_ptr<Endpoint> open(const std::string& name, const LineSettings& settings,
                                   const TurnWait* exclusive) override;

  private:
    std::string lock_directory_;
    StdioTerminal stdio_terminal_;
    std::shared_ptr<KeptLineModes> kept_lines_;
    TelnetStates telnet_states_;
};

// The kinds, one file each. A device is opened without becoming a controlling terminal,
// raw, CLOCAL on, HUPCL off; `exclusive` holds flock and TIOCEXCL while it is open (a holder
// found makes EndpointUnavailable with busy()). `kept` (null: none) holds the modes of lines
// closed keeping the line up.
std::unique_ptr<Endpoint> open_device_endpoint(const std::string& path,
                                               const LineSettings& settings, bool exclusive,
                                               std::shared_ptr<KeptLineModes> kept = nullptr);
// `host_port` is HOST:PORT ([v6-address]:PORT too). Connects within tcp_connect_wait_ms,
// counted after `before_connecting` (may be empty), which is given the numeric address and port
// the connection tries first.
std::unique_ptr<Endpoint> open_tcp_endpoint(
    std::string_view host_port,
    const std::function<void(const std::string& host, const std::string& port)>& before_connecting =
        {});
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
