#include "door/door_port.h"

#include <optional>
#include <string>

#include "config/door_config.h"
#include "door/local_console.h"
#include "door/session.h"
#include "platform/operator_line.h"
#include "station/ports.h"

namespace brelon::door {

namespace {

// The port number a caller's line named by the drop file is opened as.
constexpr int16_t door_endpoint_port = 1;

// The number an environment variable holds; a missing or empty one is reported on the console.
std::optional<int16_t> environment_number(Session& s, const std::string& name, bool report) {
    std::optional<std::string> value = s.platform.environment.get(name);
    if (!value || value->empty()) {
        if (report) {
            // The console's text is the door's own, and a blank row follows it.
            platform::show_operator_line(s.platform.console,
                                         "Environment variable " + name + " is missing - SEE DOC");
            s.platform.console.end_line();
            platform::log_operator_line(s.platform.log,
                                        "environment variable " + name + " is missing");
        }
        return std::nullopt;
    }
    return config::to_int16(config::read_number(*value));
}

// The door port's settings; its port number is 0 for a local session.
void fill_door_port(Session& s) {
    station::PortSettings& port = s.door_port;
    port = {};
    if (s.caller.line_named_by_drop_file) {
        if (s.caller.local_session) {
            return;
        }
        // The drop file names the caller's line itself: no environment is needed for it.
        port.port = door_endpoint_port;
        port.data_bits = 8;
        port.stop_bits = 1;
        port.handshake = s.config.cts_mode;
        s.kit.name_endpoint(door_endpoint_port, s.caller.door_endpoint, s.drop_file_name);
        return;
    }
    port.port = environment_number(s, "WCPORTID", true).value_or(0);
    if (!s.config.door_fossil) {
        port.irq_or_status = environment_number(s, "WCIRQID", true).value_or(0);
    }
    int16_t base = environment_number(s, "COMBASE", false).value_or(0);
    if (base > 0) {
        port.port = base;
    }
    if (s.caller.local_session) {
        port.port = 0;
        return;
    }
    port.data_bits = s.caller.data_bits;
    port.parity = s.caller.data_bits == 7 ? 2 : 0;
    port.stop_bits = 0;
    port.baud = s.config.door_fossil ? 0 : s.caller.line_speed;
    port.handshake = s.config.cts_mode;
    port.use_fossil = s.config.door_fossil ? 1 : 0;
}

}  // namespace

station::PortOpening prepare_door_port(Session& s) {
    fill_door_port(s);
    station::PortOpening opening;
    if (s.door_port.port != 0) {
        opening = open_door_port(s);
    }
    const bool remote = s.terminal.caller_line() == CallerLine::attached && s.door_port.port > 0;
    draw_status_area(s.platform, s.caller, remote);
    return opening;
}

station::PortOpening open_door_port(Session& s) {
    station::PortOpening opening =
        station::open_port(s.kit, s.door_port, station::PortRole::caller);
    if (!opening.notice.empty()) {
        platform::log_operator_line(s.platform.log, opening.notice);  // shown under the status area
    }
    const bool refused = opening.result == station::OpeningResult::refused;
    if (refused || s.door_port.port == 0) {
        s.terminal.detach_caller();
        return opening;
    }
    s.terminal.attach_caller();
    if (s.door_port.port > 0) {
        s.kit.arm_carrier_handler();
    }
    return opening;
}

void close_door_port(Session& s) {
    if (s.terminal.caller_line() == CallerLine::attached) {
        s.kit.serial_close();
    }
    s.terminal.detach_caller();
}

void show_opening_notice(Session& s, const station::PortOpening& opening) {
    if (!opening.notice.empty()) {
        platform::show_operator_line(s.platform.console, opening.notice,
                                     platform::OperatorRow::at_cursor);
    }
}

}  // namespace brelon::door
