/*
 * Reads the configuration line by line through two tables, each row pairing a key with a function
 * that stores its value. A line is tried against the door's own keys first and then against the
 * station keys, which can also be applied alone through apply_station_key. Numbers pass through
 * read_number, which never fails, and then to_int16 or to_int32, which raise when the value does
 * not fit. Completeness is judged only after the last line, from fields still at zero, so the keys
 * may come in nearly any order.
 */
#include "config/door_config.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/failures.h"
#include "platform/text.h"

namespace brelon::config {

namespace {

using platform::contains;

// One key of the configuration: its text, the length a line must exceed to hold it, and what
// the line then does. `line` is the line as read, `upper` its upper-cased copy.
struct KeyRule {
    // Matched against the upper-cased line, so a key here must be in upper case. The limit may not
    // be less than the key's length, because the functions cut the value out at a fixed offset.
    std::string_view key;
    std::size_t longer_than;
    void (*apply)(std::string_view line, std::string_view upper, DoorConfig& config);
};

// The six keys the door and the reset utility share, filling the station's port settings.
struct StationKeyRule {
    std::string_view key;
    std::size_t longer_than;
    void (*apply)(std::string_view upper, station::PortSettings& port);
};

// The limit usually equals the key's length, so a bare "WXPORT=" is ignored and leaves the earlier
// setting in place.
constexpr std::array<StationKeyRule, 6> station_keys = {{
    {"WXPORT=", 7,
     [](std::string_view u, station::PortSettings& p) {
         p.port = to_int16(read_number(u.substr(7)));
     }},
    {"WXIRQ=", 6,
     [](std::string_view u, station::PortSettings& p) {
         p.irq_or_status = to_int16(read_number(u.substr(6)));
     }},
    {"WXCOM=", 6,
     [](std::string_view u, station::PortSettings& p) {
         // The whole line is searched, key included; this works because "WXCOM=" holds none of the
         // characters looked for. "8N1" gives 8 data bits, parity 0 and 1 stop bit; "7E2" gives 7,
         // 2 and 2. Any value leaves data_bits above zero, which missing_door_setting takes as
         // proof that the line was given.
         p.data_bits = contains(u, "7") ? 7 : 8;
         p.parity = contains(u, "E") ? 2 : 1;
         // Tested after E, so a value holding both letters ends with parity 0.
         if (contains(u, "N")) {
             p.parity = 0;
         }
         p.stop_bits = contains(u, "2") ? 2 : 1;
     }},
    {"WXFOSSIL=", 9,
     [](std::string_view u, station::PortSettings& p) { p.use_fossil = contains(u, "Y") ? 1 : 0; }},
    {"WXBAUD=", 7,
     [](std::string_view u, station::PortSettings& p) {
         p.baud = to_int32(read_number(u.substr(7)));
     }},
    {"WXHANDSHAKE=", 12,
     [](std::string_view u, station::PortSettings& p) {
         int16_t bits = 0;
         bits |= contains(u, "SOFT") ? 1 : 0;
         bits |= contains(u, "HARD") ? 2 : 0;
         bits |= contains(u, "BOTH") ? 3 : 0;
         // Added to the bits already set, so a SOFT line followed by a HARD line gives 3, the same
         // as BOTH; a later line cannot take a bit away.
         p.handshake = static_cast<int16_t>(p.handshake | bits);
     }},
}};

// The 8 is the length of "HEADER1=", the same for all three header keys. The original line is used
// to keep the case.
void set_header(std::size_t index, std::string_view line, DoorConfig& config) {
    config.headers[index] = platform::trimmed_blanks(line.substr(8));
}

struct UnitsName {
    std::string_view upper;  // the value, upper-cased
    readings::UnitSystem units;
};

constexpr std::array<UnitsName, 2> units_names = {{
    {"US", readings::UnitSystem::us},
    {"METRIC", readings::UnitSystem::metric},
}};

void set_units(std::string_view line, std::string_view upper, DoorConfig& config) {
    const std::string_view value = platform::trimmed_blanks(upper.substr(6));
    // Cleared first so that the last UNITS= line decides alone: an earlier good value does not
    // survive a later one that is not understood.
    config.units = readings::UnitSystem::as_sent;
    config.units_not_understood.clear();
    for (const UnitsName& name : units_names) {
        if (value == name.upper) {
            config.units = name.units;
            return;
        }
    }
    config.units_not_understood = platform::trimmed_blanks(line.substr(6));
}

// Because each key includes its equals sign, "READINGSAGE=" is not taken for "READINGS=". The
// header and CTSCHECK= limits are one above the key's length, so these lines need at least two
// characters after the sign.
constexpr std::array<KeyRule, 9> door_keys = {{
    {"HEADER1=", 9,
     [](std::string_view l, std::string_view, DoorConfig& c) { set_header(0, l, c); }},
    {"HEADER2=", 9,
     [](std::string_view l, std::string_view, DoorConfig& c) { set_header(1, l, c); }},
    {"HEADER3=", 9,
     [](std::string_view l, std::string_view, DoorConfig& c) { set_header(2, l, c); }},
    {"CTSCHECK=", 10,
     [](std::string_view, std::string_view u, DoorConfig& c) {
         // Only a mode still unset is filled: the first CTSCHECK= line wins, and FOSSIL=Y below
         // overrides it whether it comes before or after.
         if (c.cts_mode == 0) {
             c.cts_mode = contains(u, "NO") ? 1 : 2;
         }
     }},
    {"FOSSIL=", 7,
     [](std::string_view, std::string_view u, DoorConfig& c) {
         if (contains(u, "Y")) {
             c.door_fossil = true;
             c.cts_mode = 2;
         }
     }},
    {"READINGS=", 9,
     [](std::string_view l, std::string_view, DoorConfig& c) {
         c.readings_store = platform::trimmed_blanks(l.substr(9));
     }},
    {"READINGSAGE=", 12,
     [](std::string_view, std::string_view u, DoorConfig& c) {
         c.readings_age_seconds = to_int32(read_number(u.substr(12)));
     }},
    {"IDLETIME=", 9,
     [](std::string_view, std::string_view u, DoorConfig& c) {
         c.idle_seconds = to_int16(read_number(u.substr(9)));
     }},
    {"UNITS=", 6, set_units},
}};

bool holds_key(std::string_view upper, std::string_view key, std::size_t longer_than) {
    return upper.size() > longer_than && upper.starts_with(key);
}

int digit_value(char c) {
    if (platform::is_ascii_digit(c)) {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // Not below any base in use, so read_whole_number stops at this character.
    return 99;
}

// Stops at the first character that is no digit of the base, so "19" read as octal gives 1.
// Summing in a double avoids integer wraparound: &HFFFF is 65535, which to_int16 refuses instead
// of turning into -1.
double read_whole_number(std::string_view digits, int base) {
    double value = 0;
    for (char c : digits) {
        int digit = digit_value(c);
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
    }
    return value;
}

template <typename Field>
Field to_field(double value) {
    // 2.5 becomes 2 and 3.5 becomes 4. The range is tested after rounding, so 32767.5 becomes
    // 32768 and overflows an int16_t, while 32767.4 fits.
    double rounded = std::nearbyint(value);  // the default rounding mode: halves to even
    // Written as a negated "inside the range" so that a NaN, which fails both comparisons, is
    // refused too; casting it or an outside value would be undefined.
    if (!(rounded >= std::numeric_limits<Field>::min() &&
          rounded <= std::numeric_limits<Field>::max())) {
        platform::raise_failure(platform::failure::overflow, "number out of range");
    }
    return static_cast<Field>(rounded);
}

}  // namespace

double read_number(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t\n");
    if (at == std::string_view::npos) {
        return 0;
    }
    text.remove_prefix(at);
    if (text[0] == '&') {
        if (text.size() > 1 && (text[1] == 'H' || text[1] == 'h')) {
            return read_whole_number(text.substr(2), 16);
        }
        if (text.size() > 1 && (text[1] == 'O' || text[1] == 'o')) {
            return read_whole_number(text.substr(2), 8);
        }
        return read_whole_number(text.substr(1), 8);
    }
    // Finds the end of the number by hand, with no exponent: "-12.5 mph" gives -12.5 and "1E3"
    // gives 1.
    std::size_t end = 0;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) {
        ++end;
    }
    while (end < text.size() && platform::is_ascii_digit(text[end])) {
        ++end;
    }
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && platform::is_ascii_digit(text[end])) {
            ++end;
        }
    }
    std::string_view number = text.substr(0, end);
    bool negative = !number.empty() && number[0] == '-';
    // std::from_chars does not accept a leading plus, so the sign is taken off here and a minus is
    // put back at the end.
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        number.remove_prefix(1);
    }
    if (number.empty() || number == ".") {
        return 0;
    }
    double value = 0;
    auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves value unchanged in this case; infinity makes the later conversion to a
        // field raise the overflow instead of storing 0.
        value = std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

int16_t to_int16(double value) {
    return to_field<int16_t>(value);
}
int32_t to_int32(double value) {
    return to_field<int32_t>(value);
}

bool apply_station_key(std::string_view upper_line, station::PortSettings& station_port) {
    for (const StationKeyRule& rule : station_keys) {
        if (holds_key(upper_line, rule.key, rule.longer_than)) {
            rule.apply(upper_line, station_port);
            return true;
        }
    }
    return false;
}

void apply_door_config_line(std::string_view line, DoorConfig& config) {
    std::string upper = platform::ascii_upper_cased(line);
    for (const KeyRule& rule : door_keys) {
        if (holds_key(upper, rule.key, rule.longer_than)) {
            rule.apply(line, upper, config);
            return;
        }
    }
    // The result is dropped: a line that holds no known key, such as a remark, is ignored.
    apply_station_key(upper, config.station_port);
}

// The order of the tests decides which key is named when several are lacking.
std::string_view missing_door_setting(const DoorConfig& config) {
    if (config.cts_mode == 0) {
        return "CTSCHECK= (or FOSSIL=Y)";
    }
    if (config.station_port.port == 0) {
        return "WXPORT=";
    }
    if (config.station_port.baud == 0) {
        return "WXBAUD=";
    }
    if (config.station_port.data_bits == 0) {
        return "WXCOM=";
    }
    return {};
}

bool door_config_complete(const DoorConfig& config) {
    return missing_door_setting(config).empty();
}

ConfigResult read_door_config(const platform::FileSystem& files, DoorConfig& config) {
    std::optional<std::string> name = files.find(door_config_file_name);
    if (!name) {
        return ConfigResult::not_found;
    }
    std::unique_ptr<platform::TextFile> file = files.open_text(*name);
    while (std::optional<std::string> line = file->read_line()) {
        // Lines build on what config already holds, and a failure raised here leaves the settings
        // of the earlier lines in it.
        apply_door_config_line(*line, config);
    }
    file.reset();
    return door_config_complete(config) ? ConfigResult::good : ConfigResult::bad;
}

}  // namespace brelon::config
