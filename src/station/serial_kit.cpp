#include "station/serial_kit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/operator_line.h"

namespace brelon::station {

namespace {

struct StandardBase {
    int16_t base;
    int com;
};

constexpr StandardBase standard_bases[] = {{0x3F8, 1}, {0x2F8, 2}, {0x3E8, 3}, {0x2E8, 4}};

constexpr std::string_view identification = "brelon serial kit 1.0 for Linux (termios, TCP, stdio)";
constexpr int max_reply_wait_ms = 60000;

// The COM number a port stands for; 0 when it is another base address.
int com_number(int16_t port, bool fossil) {
    if (port >= 1 && port <= 4) {
        return port;
    }
    if (fossil) {
        return 0;
    }
    for (const StandardBase& standard : standard_bases) {
        if (standard.base == port) {
            return standard.com;
        }
    }
    return 0;
}

std::string hex_address(int16_t port) {
    char text[8];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<uint16_t>(port)));
    return text;
}

std::string port_label(int16_t port, bool fossil, PortRole role) {
    std::string label = role == PortRole::station ? " Station port " : " Door port ";
    if (int com = com_number(port, fossil); com > 0) {
        return label + "COM" + std::to_string(com);
    }
    if (fossil) {
        return label + "FOSSIL " + std::to_string(port - 1);
    }
    return label + "at " + hex_address(port) + "h";
}

platform::LineSettings line_settings(const PortSettings& settings) {
    platform::LineSettings line;
    line.data_bits = settings.data_bits;
    line.parity = settings.parity;
    line.stop_bits = settings.stop_bits;
    line.baud = settings.baud;
    line.xon_xoff = (settings.handshake & 1) != 0;
    line.cts_rts = (settings.handshake & 2) != 0;
    return line;
}

bool fossil_takes(int32_t baud) {
    return baud == 0 ||
           std::find(fossil_rates.begin(), fossil_rates.end(), baud) != fossil_rates.end();
}

}  // namespace

std::string endpoint_variable(int16_t port, bool fossil) {
    if (port == 0) {
        return {};
    }
    if (int com = com_number(port, fossil); com > 0) {
        return "BRELON_COM" + std::to_string(com);
    }
    if (fossil) {
        return {};
    }
    return "BRELON_IO_" + hex_address(port);
}

int reply_wait_from(const platform::Environment& environment) {
    auto text = environment.get("BRELON_REPLY_WAIT_MS");
    if (!text) {
        return default_reply_wait_ms;
    }
    int value = 0;
    const char* end = text->data() + text->size();
    auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end || value < 1 || value > max_reply_wait_ms) {
        return default_reply_wait_ms;
    }
    return value;
}

SerialKit::SerialKit(platform::Console& console, const platform::Environment& environment,
                     platform::EndpointOpener& opener, platform::Clock& clock,
                     platform::EndRequest& end_request, KitTimings timings)
    : console_(console),
      environment_(environment),
      opener_(opener),
      clock_(clock),
      end_request_(end_request),
      timings_(timings) {
    timings_.reply_wait_ms = reply_wait_from(environment);
}

SerialKit::~SerialKit() {
    serial_close();
    serial_drop_caller_aside();
}

PortOpening SerialKit::serial_open(const PortSettings& settings, PortRole role) {
    serial_close();
    console_.flush();  // a station open may wait its turn
    watch_mode_ = 2;
    PortOpening opening;
    if (settings.port == 0) {
        return opening;  // no port: nothing for the driver to refuse
    }
    const bool fossil = settings.use_fossil == 1;
    const std::string label = port_label(settings.port, fossil, role);
    // A port that cannot be opened: FOSSIL refuses it, direct mode makes it a dead line.
    auto cannot_open = [&](const std::string& notice) {
        notify(role, notice, &opening);
        if (fossil) {
            opening.result = OpeningResult::refused;
        } else {
            endpoint_ = opener_.dead_line();
            line_dead_ = true;
            opening.result = OpeningResult::line_dead;
        }
        return opening;
    };
    if (fossil && !fossil_takes(settings.baud)) {
        return cannot_open(label + ": the FOSSIL driver takes no rate of " +
                           std::to_string(settings.baud) + " bps.");
    }
    const std::string variable = endpoint_variable(settings.port, fossil);
    if (variable.empty()) {
        return cannot_open(label + ": the FOSSIL driver has no such port.");
    }
    const auto [name, named_by] = endpoint_name(settings.port, fossil, variable);
    if (!name || name->empty()) {
        return cannot_open(label + " has no endpoint: set " + variable + ".");
    }
    try {
        endpoint_ = open_endpoint(*name, line_settings(settings), role, label);
    } catch (const platform::EndpointUnavailable& failure) {
        return cannot_open(label + ": cannot open " + *name + " (" + named_by +
                           "): " + failure.what() + ".");
    }
    if (const std::optional<int32_t> runs_at = endpoint_->rate_refused()) {
        const std::string rate = *runs_at > 0
                                     ? "the line runs at " + std::to_string(*runs_at) + " bps"
                                     : "the line keeps the rate it had";
        notify(role,
               label + ": " + *name + " (" + named_by + ") refused the rate of " +
                   std::to_string(settings.baud) + " bps; " + rate + ".",
               &opening);
    }
    return opening;
}

std::pair<std::optional<std::string>, std::string> SerialKit::endpoint_name(
    int16_t port, bool fossil, const std::string& variable) {
    if (auto named = named_endpoints_.find(port); named != named_endpoints_.end() && !fossil) {
        return {named->second.endpoint, named->second.named_by};
    }
    return {environment_.get(variable), variable};
}

std::unique_ptr<platform::Endpoint> SerialKit::open_endpoint(const std::string& name,
                                                             const platform::LineSettings& line,
                                                             PortRole role,
                                                             const std::string& label) {
    if (role != PortRole::station) {
        return opener_.open(name, line, nullptr);
    }
    const platform::TurnWait turn{
        station_end_request(), timings_.lock_wait_ms,
        [&](const std::string& notice) { notify(role, label + ": " + notice + "."); }};
    try {
        return opener_.open(name, line, &turn);
    } catch (const platform::EndpointUnavailable& failure) {
        if (!failure.busy()) {
            throw;
        }
        throw platform::EndpointUnavailable("it is held by another program (waited " +
                                            std::to_string(timings_.lock_wait_ms / 1000) +
                                            " seconds)");
    }
}

void SerialKit::serial_close() {
    endpoint_.reset();
    line_dead_ = false;
    begin_ = end_ = 0;
    held_past_bound_ = false;
}

void SerialKit::serial_set_caller_aside() {
    if (!endpoint_) {
        return;
    }
    serial_drop_caller_aside();
    caller_aside_.received.assign(received_.data() + begin_, end_ - begin_);
    caller_aside_.watch_mode = watch_mode_;
    caller_aside_.endpoint = std::move(endpoint_);
    departure_ = std::make_unique<platform::CallerDeparture>(end_request_, *caller_aside_.endpoint);
    serial_close();
}

void SerialKit::serial_take_caller_back() {
    serial_close();
    if (!caller_aside_.endpoint) {
        return;
    }
    departure_.reset();
    endpoint_ = std::move(caller_aside_.endpoint);
    watch_mode_ = caller_aside_.watch_mode;
    end_ = caller_aside_.received.copy(received_.data(), received_.size());
    begin_ = 0;
    caller_aside_ = {};
}

void SerialKit::serial_drop_caller_aside() {
    departure_.reset();  // before the line it watches
    caller_aside_ = {};
}

int SerialKit::serial_data_waiting() {
    if (!endpoint_) {
        return 0;
    }
    if (begin_ < end_) {
        return 1;
    }
    begin_ = 0;
    end_ = endpoint_->receive(received_, 0, -1);
    if (end_ > 0) {
        return 1;
    }
    if (watch_mode_ == 2 && !carrier()) {
        raise_carrier_loss();
    }
    return 0;
}

int SerialKit::serial_data_held() {
    if (begin_ < end_) {
        return 1;
    }
    // A read that filled the whole buffer may have left more behind it.
    return end_ == received_.size() ? serial_data_waiting() : 0;
}

bool SerialKit::serial_wait_data(int wait_ms, int wake_fd) {
    return serial_wait_telling(wait_ms, wake_fd).byte;
}

LineWait SerialKit::serial_wait_telling(int wait_ms, int wake_fd) {
    const int line_fd = endpoint_ ? endpoint_->receive_descriptor() : -1;
    // A line with a descriptor is waited on in the kernel, which answers at once when bytes are
    // there: no look before the wait. One without (a dead line) is looked at first.
    if (begin_ < end_ || (line_fd < 0 && serial_data_waiting() != 0)) {
        return {.byte = true, .told = true};
    }
    const bool waits_for_more = apply_wake_after();
    const int fds[] = {line_fd, station_end_request().descriptor(), wake_fd};
    std::array<bool, std::size(fds)> ready{};
    const bool told = wait_for_line(fds, wait_ms, ready);
    // A caller who left abandons the read; unless the end request's descriptor would have woken
    // the wait for it, that takes a look.
    if (!told || ready[1] || (departure_ && !departure_->departure_wakes())) {
        check_caller_present();
    }
    // The line is read when the wait found it readable (a hang-up included), when it waited for
    // more bytes than may have come, or when what matters about it shows only to asking: no
    // descriptor, or DCD that watch mode 2 watches.
    const bool ask_line = !told || ready[0] || line_fd < 0 || waits_for_more ||
                          (watch_mode_ == 2 && endpoint_ && endpoint_->carrier_needs_asking());
    return {.byte = ask_line && serial_data_waiting() != 0,
            .woken = told && ready[2],
            .ended = told && ready[1],
            .told = told};
}

bool SerialKit::apply_wake_after() {
    if (endpoint_.get() != woken_line_) {
        woken_line_ = endpoint_.get();
        line_asked_ = 1;  // as every line is opened
        line_wakes_after_ = 1;
    }
    // A line is asked once for each count: one that cannot wakes at every byte, as it always did.
    if (endpoint_ && wake_after_ != line_asked_) {
        line_asked_ = wake_after_;
        line_wakes_after_ = endpoint_->wake_after(wake_after_) ? wake_after_ : 1;
    }
    return line_wakes_after_ > 1;
}

bool SerialKit::wait_for_line(std::span<const int> fds, int wait_ms, std::span<bool> ready) {
    const int check_ms = departure_ ? departure_->carrier_check_ms() : 0;
    if (check_ms == 0) {
        return clock_.wait_for_input_telling(fds, wait_ms, ready);
    }
    // A wait that ends before its slice did was woken; one that ran its slice looks at the
    // caller's carrier and goes on.
    bool told = false;
    const int64_t until = clock_.monotonic_ms() + wait_ms;
    for (int64_t left = wait_ms; left > 0; left = until - clock_.monotonic_ms()) {
        const int slice = static_cast<int>(std::min<int64_t>(left, check_ms));
        const int64_t slice_end = clock_.monotonic_ms() + slice;
        told = clock_.wait_for_input_telling(fds, slice, ready);
        const bool woken = told ? std::find(ready.begin(), ready.end(), true) != ready.end()
                                : clock_.monotonic_ms() < slice_end;
        if (woken || departure_->caller_left()) {
            return told;
        }
    }
    return told;
}

uint8_t SerialKit::serial_read_byte() {
    if (begin_ >= end_) {
        return 0;
    }
    return static_cast<uint8_t>(received_[begin_++]);
}

int SerialKit::serial_send_byte(uint8_t byte) {
    if (!endpoint_) {
        return 1;
    }
    check_caller_present();
    if (watching() && !carrier()) {
        return 0;
    }
    const char c = static_cast<char>(byte);
    if (send_bounded(std::string_view(&c, 1)) != 1) {
        if (watch_mode_ == 2 && held_past_bound_) {
            raise_carrier_loss();
        }
        return 0;
    }
    return watching() && !carrier() ? 0 : 1;
}

void SerialKit::serial_send_text(std::string_view text) {
    if (!endpoint_ || text.empty()) {
        return;
    }
    check_caller_present();
    if (watching() && !carrier()) {
        if (watch_mode_ == 2) {
            raise_carrier_loss();
        }
        return;  // every byte is given up
    }
    const std::size_t sent = send_bounded(text);
    if (watch_mode_ == 2 && (sent < text.size() || !carrier())) {
        raise_carrier_loss();
    }
}

std::string SerialKit::serial_identification() const {
    return std::string(identification);
}

int SerialKit::receive_descriptor() const {
    return endpoint_ ? endpoint_->receive_descriptor() : -1;
}

void SerialKit::notify(PortRole role, const std::string& notice, PortOpening* opening) {
    if (role == PortRole::caller && opening != nullptr) {
        opening->notice = notice;
        return;
    }
    platform::NoLog no_log;
    platform::write_operator_line(console_, log_ != nullptr ? *log_ : no_log, notice);
}

std::size_t SerialKit::send_bounded(std::string_view bytes) {
    // A signal ends a held send at once, and once one has come no send holds the ending: its
    // descriptor, readable from then on, ends the hold; a request without one is asked.
    platform::EndRequest& end = station_end_request();
    const int hold_ms = !end.descriptor_tells() && end.requested() ? 0 : timings_.send_hold_ms;
    const std::size_t sent = endpoint_->send(bytes, hold_ms, watching(), end.descriptor());
    if (sent < bytes.size()) {
        platform::check_end_request(end);
        // Given up with carrier still there: held for the whole bound. A watched line is then
        // lost, so that no later send holds the node another bound.
        if (watching() && endpoint_->carrier()) {
            held_past_bound_ = true;
        }
    }
    return sent;
}

void SerialKit::check_caller_present() {
    if (departure_ && departure_->caller_left()) {
        throw platform::EndRequested();
    }
}

bool SerialKit::carrier() const {
    return !held_past_bound_ && endpoint_->carrier();
}

void SerialKit::raise_carrier_loss() {
    if (handler_armed_) {
        throw CarrierLost();
    }
}

}  // namespace brelon::station
