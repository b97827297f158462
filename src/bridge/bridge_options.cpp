/*
 * Turns station-bridge's command line into one BridgeOptions, whose action says whether to run,
 * show help or the version, or refuse with a reason. A first pass looks for help and version; a
 * second takes the arguments in order, options through take_option and the one SOURCE through
 * take_source. Options with a value are found in a table whose functions check the value and store
 * it. A step that fails hands back its reason, and the first reason ends the parsing. Whether
 * something needed is absent is checked last.
 */
#include "bridge/bridge_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <set>

#include "platform/command_line.h"
#include "store/readings_store.h"

namespace brelon::bridge {

namespace {

// What an option's value did: nullopt when taken, else why it was refused.
using Taken = std::optional<std::string>;

// Takes only addresses written as numbers; a host name such as localhost fails, as nothing is
// looked up. The 16 bytes hold the larger of the two forms, IPv6.
bool numeric_address(const std::string& text) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// HOST[:PORT] or [IPV6][:PORT] into host and port; false when the form is not either.
bool split_host_port(std::string_view text, std::string& host, std::string_view& port) {
    port = {};
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // "[::1]:8080" gives host "::1" and port "8080". "[::1]" gives an empty port and is still
        // true, while "[::1]:" and "[::1]8080" are false.
        host = std::string(text.substr(1, close - 1));
        std::string_view after = text.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return false;
        }
        port = after.empty() ? after : after.substr(1);
        return after.empty() || !port.empty();
    }
    const std::size_t colon = text.rfind(':');
    host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
        port = text.substr(colon + 1);
        // An IPv6 address without brackets is ambiguous and is turned down here: "::1" splits at
        // its last colon into ":" and "1", and the host still holds a colon.
        return !port.empty() && host.find(':') == std::string::npos;
    }
    return true;
}

Taken take_listen(BridgeOptions& options, std::string_view value) {
    // The usage says what the form is; the line names the value refused.
    const std::string refused = "--listen: '" + std::string(value) + "' is not [ADDRESS:]PORT";
    station_protocol::ListenOn on;
    std::string_view port = value;
    // A value with neither colon nor bracket is a port alone, and on.address keeps its default.
    // ":8080" is refused, since its empty host is no numeric address.
    if (value.find(':') != std::string_view::npos || value.starts_with('[')) {
        if (!split_host_port(value, on.address, port) || !numeric_address(on.address)) {
            return refused;
        }
    }
    const auto number = platform::whole_number_within(port, 0, 65535);
    if (!number) {
        return refused;
    }
    on.port = static_cast<int>(*number);
    options.listen = on;
    return std::nullopt;
}

Taken take_altitude(BridgeOptions& options, std::string_view value) {
    double metres = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), metres);
    // The whole text must be the number: "120m" stops at the m and is refused. from_chars also
    // reads "nan", which passes both range comparisons, so the finite check has to be there.
    if (error != std::errc() || stop != value.data() + value.size() || !std::isfinite(metres) ||
        metres < -500 || metres > 9000) {
        return "--altitude: '" + std::string(value) +
               "' is not a height in metres from -500 to 9000";
    }
    options.altitude_m = metres;
    return std::nullopt;
}

Taken take_whole(int& into, std::string_view value, long lowest, long highest,
                 std::string_view option) {
    const auto number = platform::whole_number_within(value, lowest, highest);
    if (!number) {
        return platform::bad_number(option, value, lowest, highest);
    }
    // The cast loses nothing as long as the bounds passed in fit an int; the largest used in the
    // table is 36500.
    into = static_cast<int>(*number);
    return std::nullopt;
}

Taken take_text(std::string& into, std::string_view value, std::string_view option) {
    // Refused here so that an empty --database is reported as an empty value, not later as an
    // option that was never given.
    if (value.empty()) {
        return std::string(option) + ": needs a value that is not empty";
    }
    into = std::string(value);
    return std::nullopt;
}

Taken take_sensor(BridgeOptions& options, std::string_view value) {
    auto assignment = parse_sensor_assignment(value);
    if (auto* why = std::get_if<std::string>(&assignment)) {
        return "--sensor: " + *why;
    }
    // Adds to the list, so that each --sensor keeps those given before it.
    options.sensors.push_back(std::get<SensorAssignment>(std::move(assignment)));
    return std::nullopt;
}

// A store is checked as the door checks READINGS=, without touching it.
Taken take_publish(BridgeOptions& options, std::string_view value) {
    // Opened only to learn whether the value names a usable store. The opened store goes when the
    // function returns, and the text alone is kept.
    const store::OpenedStore opened = store::open_readings_store(value);
    if (!opened.store) {
        return "--publish: " + opened.reason;
    }
    options.publish = std::string(value);
    return std::nullopt;
}

struct ValueOption {
    std::string_view name;
    bool repeats;  // may be given more than once
    std::function<Taken(BridgeOptions&, std::string_view)> take;
};

// Built at the first call and kept for the whole run, so the references and names taken from it
// stay valid.
const std::vector<ValueOption>& value_options() {
    static const std::vector<ValueOption> options = {
        {"--database", false,
         [](BridgeOptions& o, std::string_view v) {
             return take_text(o.database, v, "--database");
         }},
        {"--listen", false, take_listen},
        {"--altitude", false, take_altitude},
        {"--sensor", true, take_sensor},
        {"--stale", false,
         [](BridgeOptions& o, std::string_view v) {
             return take_whole(o.stale_minutes, v, 1, 1440, "--stale");
         }},
        {"--keep-days", false,
         [](BridgeOptions& o, std::string_view v) {
             return take_whole(o.keep_days, v, 1, 36500, "--keep-days");
         }},
        {"--publish", false, take_publish},
    };
    return options;
}

Taken take_source(BridgeOptions& options, std::string_view text) {
    auto named = parse_source_name(text);
    if (auto* why = std::get_if<std::string>(&named)) {
        return "SOURCE: " + *why;
    }
    options.source = std::get<SourceName>(std::move(named));
    return std::nullopt;
}

BridgeOptions acting(BridgeOptions::Action action) {
    BridgeOptions options;
    options.action = action;
    return options;
}

BridgeOptions refused(std::string why) {
    // Starts from fresh options, so nothing taken before the failure goes along with the refusal.
    BridgeOptions options = acting(BridgeOptions::Action::refuse);
    options.error = std::move(why);
    return options;
}

// Takes the option at arguments[i] and, for one with a value, the value after it.
Taken take_option(BridgeOptions& options, std::set<std::string_view>& given,
                  std::span<const char* const> arguments, std::size_t& i) {
    const std::string_view argument = arguments[i];
    // Has no value and so no place in the table; giving it twice changes nothing.
    if (argument == "--pty") {
        options.pty = true;
        return std::nullopt;
    }
    const auto& table = value_options();
    const auto option =
        std::find_if(table.begin(), table.end(), [&](const auto& o) { return o.name == argument; });
    // Names must match exactly, so "--stale=5" is an unknown option; the value has to be the next
    // argument.
    if (option == table.end()) {
        return platform::unknown_option(argument);
    }
    // The insert fails for a name already in the set, so the second of "--stale 5 --stale 10" is
    // refused. Options that may repeat never enter the set.
    if (!option->repeats && !given.insert(option->name).second) {
        return platform::option_given_twice(option->name);
    }
    if (i + 1 == arguments.size()) {
        return platform::option_needs_value(option->name);
    }
    // Moves the caller's own index on, so that its loop does not read the value as an argument.
    // The value may begin with a dash, as in "--altitude -20".
    return option->take(options, arguments[++i]);
}

}  // namespace

BridgeOptions parse_bridge_options(std::span<const char* const> arguments) {
    // Goes before the real parsing so that help and version are answered even when another
    // argument is wrong. It does not tell values from options: "--database --help" shows the help.
    for (std::string_view argument : arguments) {
        if (argument == "--") {
            break;
        }
        if (argument == "--help" || argument == "-h") {
            return acting(BridgeOptions::Action::show_help);
        }
        if (argument == "--version") {
            return acting(BridgeOptions::Action::show_version);
        }
    }
    BridgeOptions options;
    std::set<std::string_view> given;
    bool has_source = false;
    bool options_ended = false;  // after "--" only SOURCE follows
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Only the first "--" is dropped; a second one is taken as SOURCE.
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // A lone "-" is the SOURCE for standard input, not an option. After "--" a SOURCE may
        // begin with a dash.
        if (!options_ended && argument.starts_with('-') && argument != "-") {
            if (Taken why = take_option(options, given, arguments, i)) {
                return refused(*why);
            }
            continue;
        }
        if (has_source) {
            return refused(platform::unexpected_argument(argument) + " (one SOURCE only)");
        }
        if (Taken why = take_source(options, argument)) {
            return refused(*why);
        }
        has_source = true;
    }
    // These checks wait until the loop is done because options and SOURCE may come in any order.
    if (options.database.empty()) {
        return refused("--database FILE is needed");
    }
    if (!options.listen && !options.pty) {
        return refused("--listen or --pty is needed, or both");
    }
    if (!has_source) {
        return refused("SOURCE is needed: -, exec:COMMAND or mqtt://HOST[:PORT]/TOPIC");
    }
    return options;
}

std::string_view bridge_usage() {
    return "usage: station-bridge --database FILE [--listen [ADDR:]PORT] [--pty]\n"
           "                      [--altitude METRES] [--sensor ROLE=MODEL[/ID]]...\n"
           "                      [--stale MINUTES] [--keep-days N] [--publish STORE]\n"
           "                      [--] SOURCE\n"
           "       station-bridge --version | --help | -h\n"
           "  Answers the weather station's commands from the readings of rtl_433 or\n"
           "  weewx, keeping them in the SQLite database FILE.\n"
           "  SOURCE            - (rtl_433 -F json on standard input), exec:COMMAND (run\n"
           "                    COMMAND and read its rtl_433 JSON lines, again when it\n"
           "                    ends) or mqtt://HOST[:PORT]/TOPIC (rtl_433 events or weewx\n"
           "                    loop messages)\n"
           "  --listen [ADDR:]PORT  answer on TCP (ADDR 127.0.0.1 by default, an IPv6 one\n"
           "                    in []; PORT 0 picks a free one); tcp:ADDR:PORT is printed\n"
           "                    first\n"
           "  --pty             answer on a new pty, whose path is printed; at least one of\n"
           "                    --listen and --pty\n"
           "  --altitude METRES the station's height, to reduce station pressure to sea\n"
           "                    level (default 0)\n"
           "  --sensor ROLE=MODEL[/ID]  read ROLE (outdoor, indoor, wind, rain, barometer)\n"
           "                    from that sensor only; may be given for each role\n"
           "  --stale MINUTES   a quantity without a reading this recent has no data\n"
           "                    (default 15)\n"
           "  --keep-days N     keep readings N days (default 400)\n"
           "  --publish STORE   every minute, write the readings document to STORE (a file\n"
           "                    or mqtt://HOST[:PORT]/TOPIC, as READINGS= names them)\n"
           "  --help, -h        show this text\n"
           "  --version         show the version\n"
           "  --                end of the options: SOURCE follows\n"
           "  See station-bridge(1); the log follows BRELON_LOG as the door's does.\n";
}

std::string bridge_version_line() {
    // The two literals are joined when compiled, so BRELON_VERSION has to be a macro that gives a
    // string literal.
    return "station-bridge " BRELON_VERSION;
}

}  // namespace brelon::bridge
