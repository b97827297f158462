// The serial kit: one port at a time, as the DOS programs drove a UART directly or through a
// FOSSIL driver, played on Linux endpoints named by environment variables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/caller_departure.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/endpoint.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/signals.h"
#include "station/port_settings.h"
#include "station/serial_line.h"

namespace brelon::station {

// Which line a port is: the station's device is locked while open, the caller's is not (the BBS
// holds it); an operator notice about the station is shown at once, one about the caller's
// line is handed back with the opening for the program to show.
enum class PortRole { caller, station };

// What one opening came to.
enum class OpeningResult {
    opened,     // the line is open (port 0: nothing to open)
    line_dead,  // direct mode: the endpoint is not set or cannot be opened; a dead line stands in
    refused,    // the FOSSIL driver refused the port: nothing is open
};

struct PortOpening {
    OpeningResult result = OpeningResult::opened;
    // What the operator must know about the caller's line (why it is dead or refused, or the
    // rate it runs at); empty when nothing, and always empty for the station's line, whose
    // notices the kit shows at once.
    std::string notice;
};

// The rates the FOSSIL emulation takes besides 0 (keep the line's rate).
inline constexpr std::array<int32_t, 7> fossil_rates = {300, 1200, 2400, 4800, 9600, 19200, 38400};

inline constexpr int default_reply_wait_ms = 500;

struct KitTimings {
    int lock_wait_ms = 30000;  // a station open waits in turn until its holder kept it this long
    int send_hold_ms = 60000;  // a send held by flow control gives up after this long
    int reply_wait_ms = default_reply_wait_ms;  // a read cycle: the silence that ends a read
};

// The variable naming the endpoint of a port: BRELON_COM1..4 for ports 1-4 and the base
// addresses 3F8h, 2F8h, 3E8h, 2E8h, BRELON_IO_<HEX> for other addresses; with FOSSIL, driver
// port p - 1 is COMp, and other numbers have none (empty).
std::string endpoint_variable(int16_t port, bool fossil);

// The read-cycle length BRELON_REPLY_WAIT_MS asks for (milliseconds, 1-60000), else 500.
int reply_wait_from(const platform::Environment& environment);

class SerialKit final : public SerialLine {
  public:
    // `timings.reply_wait_ms` is replaced by what the environment sets.
    SerialKit(platform::Console& console, const platform::Environment& environment,
              platform::EndpointOpener& opener, platform::Clock& clock,
              platform::EndRequest& end_request, KitTimings timings = {});
    ~SerialKit() override;
    SerialKit(const SerialKit&) = delete;
    SerialKit& operator=(const SerialKit&) = delete;

    // Opens the port (closing one that is open) and sets carrier watch to 2. Port 0 opens
    // nothing. Direct mode is never refused: an endpoint that is not set or cannot be opened
    // makes a dead line and a notice for the operator. A device that does not take the rate
    // makes a notice saying which rate the line runs at. The FOSSIL driver refuses a rate it
    // does not list, a port it has not and an endpoint that cannot be opened. Waiting for the
    // station's turn may raise platform::EndRequested.
    PortOpening serial_open(const PortSettings& settings, PortRole role);
    // Makes direct-mode port `port` open `endpoint` in place of what its environment variable
    // names; `named_by` (a drop file's name, say) stands for the variable in operator lines.
    void name_endpoint(int16_t port, std::string endpoint, std::string named_by) {
        named_endpoints_[port] = {std::move(endpoint), std::move(named_by)};
    }
    // The notices about the station's line that the kit shows also go to `log`.
    void set_log(platform::Log& log) { log_ = &log; }
    // Closes the port; nothing when none is open.
    void serial_close();
    // Sets the open port (the caller's line) aside, open, with what it received and its carrier
    // watch, so that the next serial_open opens another port (the station's) beside it. Until
    // it is taken back or dropped, the caller's departure from it ends every wait of the kit as
    // an end request does (station_end_request). Nothing when no port is open.
    void serial_set_caller_aside();
    // Closes the open port and makes the line set aside the open port again, as it was.
    void serial_take_caller_back();
    // Closes the line set aside.
    void serial_drop_caller_aside();
    bool caller_aside() const { return caller_aside_.endpoint != nullptr; }
    // True once the caller was seen gone from the line set aside.
    bool caller_left_aside() { return departure_ && departure_->caller_left(); }
    // What ends the kit's waits: the program's end request, and with a caller set aside that
    // caller's departure too. For whoever waits on the station's line through the kit.
    platform::EndRequest& station_end_request() {
        return departure_ ? static_cast<platform::EndRequest&>(*departure_) : end_request_;
    }
    // Nonzero when a received byte can be read; looks without waiting. In watch mode 2,
    // carrier found lost raises the carrier-loss event.
    int serial_data_waiting() override;
    // Sleeps until a byte arrives, `wake_fd` or the end request is readable, or `wait_ms` has
    // passed; then answers as serial_data_waiting does.
    bool serial_wait_data(int wait_ms, int wake_fd) override;
    // The same wait, telling what ended it: a byte, `wake_fd`, the end request's descriptor.
    // Nothing is asked that the wait did not report, but for a caller set aside whose leaving
    // does not wake it and a watched carrier that only asking finds.
    LineWait serial_wait_telling(int wait_ms, int wake_fd) override;
    // Applied to the open line at the kit's next wait.
    void serial_wake_after(std::size_t bytes) override { wake_after_ = bytes; }
    // What the last read brought and is not taken yet; the line is asked again only when that
    // read filled the kit's buffer.
    int serial_data_held() override;
    // The next received byte; 0 when none is waiting.
    uint8_t serial_read_byte() override;
    // 1 when sent (also when no port is open); 0 when it gave up (in watch modes other than 0:
    // carrier lost; in any mode: held longer than the send bound). In watch modes other than 0
    // a send held for the bound loses the line: it has no carrier until it is opened again, and
    // in watch mode 2 the byte raises the carrier-loss event.
    int serial_send_byte(uint8_t byte) override;
    // Sends the bytes in order; in watch mode 2 a byte given up or carrier lost after the
    // bytes raises the carrier-loss event and stops. A send held for the bound loses the line
    // as serial_send_byte's does.
    void serial_send_text(std::string_view text) override;
    // 0 ignores carrier, 2 makes its loss raise the carrier-loss event; other modes only make
    // sends give up without carrier.
    void serial_set_carrier_watch(int16_t mode) { watch_mode_ = mode; }
    std::string serial_identification() const;
    int receive_descriptor() const override;
    bool serial_line_gone() const override { return endpoint_ && endpoint_->peer_gone(); }
    bool serial_line_networked() const override {
        return endpoint_ && endpoint_->is_network_connection();
    }
    int carrier_change_descriptor() override {
        return endpoint_ ? endpoint_->carrier_change_descriptor() : -1;
    }
    int line_look_ms() const override { return endpoint_ ? endpoint_->line_look_ms() : 0; }

    // The carrier-loss handler: while armed, the event throws CarrierLost out of the kit
    // operation that raised it; unarmed, the event is dropped.
    void arm_carrier_handler() { handler_armed_ = true; }
    void disarm_carrier_handler() { handler_armed_ = false; }
    bool carrier_handler_armed() const { return handler_armed_; }

    bool port_open() const { return endpoint_ != nullptr; }
    // True while the open port is a dead line: its endpoint was not set or could not be opened
    // (a lock wait that ran out included).
    bool line_dead() const { return line_dead_; }
    int16_t carrier_watch() const { return watch_mode_; }
    int reply_wait_ms() const { return timings_.reply_wait_ms; }

  private:
    // The endpoint's name for the port and what named it (a variable or a drop file); no name
    // when none is set.
    std::pair<std::optional<std::string>, std::string> endpoint_name(int16_t port, bool fossil,
                                                                     const std::string& variable);
    std::unique_ptr<platform::Endpoint> open_endpoint(const std::string& name,
                                                      const platform::LineSettings& line,
                                                      PortRole role, const std::string& label);
    // A notice about the station's line is an operator line at once; one about the caller's
    // is put in `opening`.
    void notify(PortRole role, const std::string& notice, PortOpening* opening = nullptr);
    // Sends through the endpoint within the hold limit; raises EndRequested when a signal cut
    // the send short.
    std::size_t send_bounded(std::string_view bytes);
    void raise_carrier_loss();
    bool watching() const { return watch_mode_ != 0; }
    // The open line's carrier; none once a watched send was held for the bound.
    bool carrier() const;
    // Raises EndRequested once the caller set aside has left: the station gets nothing more.
    void check_caller_present();
    // Waits as serial_wait_data does on the descriptors `fds`, looking at the carrier of a
    // caller set aside as often as only asking finds it gone; sets `ready` as
    // Clock::wait_for_input_telling does, and returns whether it could tell.
    bool wait_for_line(std::span<const int> fds, int wait_ms, std::span<bool> ready);
    // Gives the open line the wake-up count last asked for, once; true when its waits wait for
    // more than one byte.
    bool apply_wake_after();

    platform::Console& console_;
    const platform::Environment& environment_;
    platform::EndpointOpener& opener_;
    platform::Clock& clock_;
    platform::EndRequest& end_request_;
    KitTimings timings_;

    std::unique_ptr<platform::Endpoint> endpoint_;
    std::array<char, 4096> received_{};
    std::size_t begin_ = 0;  // received_[begin_, end_) is waiting to be read
    std::size_t end_ = 0;
    std::size_t wake_after_ = 1;                      // as asked
    const platform::Endpoint* woken_line_ = nullptr;  // the line it was last given to,
    std::size_t line_asked_ = 1;                      // what that line was asked
    std::size_t line_wakes_after_ = 1;                // and what it took
    int16_t watch_mode_ = 2;
    bool held_past_bound_ = false;
    bool handler_armed_ = false;
    bool line_dead_ = false;
    struct NamedEndpoint {
        std::string endpoint;
        std::string named_by;
    };
    std::map<int16_t, NamedEndpoint> named_endpoints_;
    platform::Log* log_ = nullptr;
    struct AsideLine {
        std::unique_ptr<platform::Endpoint> endpoint;
        std::string received;  // what the kit had read from it and not handed on
        int16_t watch_mode = 2;
    };
    AsideLine caller_aside_;
    std::unique_ptr<platform::CallerDeparture> departure_;  // watches caller_aside_
};

}  // namespace brelon::station
