#include "door/door_port.h"

#include <optional>
#include <string>

#include "config/door_config.h"
#include "door/local_console.h"
#include "door/session.h"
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
            platform::Console& console = s.platform.console;
            console.end_line();
            console.print("Environment variable " + name + " is missing - SEE DOC");
            console.end_line();
            console.end_line();
            s.platform.log.write("environment variable " + name + " is missing");
        }
        return std::nullopt;
    }
    return config::to_int16(config::read_number(*value));
}

}  // namespace

void prepare_door_port(Session& s) {
    station::PortSettings& port = s.door_port;
    if (s.caller.line_named_by_drop_file && s.caller.local_session) {
        port = {};
        draw_status_area(s);
        return;
    }
    if (s.caller.line_named_by_drop_file) {
        // The drop file names the caller's line itself: no environment is needed for it.
        port = {};
        port.port = door_endpoint_port;
        port.data_bits = 8;
        port.stop_bits = 1;
        port.handshake = s.config.cts_mode;
        s.kit.name_endpoint(door_endpoint_port, s.caller.door_endpoint, s.drop_file_name);
        open_door_port(s);
        draw_status_area(s);
        return;
    }
    port.port = environment_number(s, "WCPORTID", true).value_or(0);
    if (!s.config.door_fossil) {
        port.irq_or_status = environment_number(s, "WCIRQID", true).value_or(0);
    } else {
        port.irq_or_status = 0;
    }
    int16_t base = environment_number(s, "COMBASE", false).value_or(0);
    if (base > 0) {
        port.port = base;
    }
    if (s.caller.local_session) {
        port.port = 0;
    } else {
        port.data_bits = s.caller.data_bits;
        port.parity = s.caller.data_bits == 7 ? 2 : 0;
        port.stop_bits = 0;
        port.baud = s.caller.line_speed;
        port.handshake = s.config.cts_mode;
        port.use_fossil = s.config.door_fossil ? 1 : 0;
        if (s.config.door_fossil) {
            port.baud = 0;
        }
        open_door_port(s);
    }
    draw_status_area(s);
}

void open_door_port(Session& s) {
    station::open_door_port(s.kit, s.door_port, s.flags.door_fossil_failed);
}

void close_door_port(Session& s) {
    station::close_door_port(s.kit, s.door_port);
}

void show_operator_notices(Session& s) {
    if (std::string notice = s.kit.take_operator_notice(); !notice.empty()) {
        s.platform.console.print(notice);
        s.platform.console.end_line();
    }
}

}  // namespace brelon::door
