#include "door/drop_file.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "config/door_config.h"
#include "door/local_console.h"
#include "door/session.h"
#include "door/station_session.h"

namespace brelon::door {

namespace {

constexpr int last_line_read = 36;

// Where each value stands in the two layouts (lines count from 1; 0: not in that layout).
struct TextLine {
    std::string CallerInfo::*field;
    int callinfo_line;
    int door_sys_line;
};
struct NumberLine {
    int32_t CallerInfo::*field;
    int callinfo_line;
    int door_sys_line;
};

constexpr std::array<TextLine, 6> text_lines = {{
    {&CallerInfo::full_name, 1, 10},
    {&CallerInfo::speed_text, 2, 2},
    {&CallerInfo::graphics, 6, 20},
    {&CallerInfo::port_line, 28, 1},
    {&CallerInfo::port_name, 29, 1},
    {&CallerInfo::authorized_until, 34, 0},
}};

constexpr std::array<NumberLine, 4> number_lines = {{
    {&CallerInfo::security, 4, 15},
    {&CallerInfo::minutes_left, 5, 19},
    {&CallerInfo::page_length, 23, 21},
    {&CallerInfo::line_speed, 31, 5},
}};
constexpr int data_bits_callinfo_line = 27;
constexpr int data_bits_door_sys_line = 3;

struct SpeedCode {
    std::string_view code;
    std::string_view speed;
};
constexpr std::array<SpeedCode, 6> speed_codes = {{
    {"0", "2400"},
    {"1", "300"},
    {"2", "1200"},
    {"3", "9600"},
    {"4", "19200"},
    {"5", "38400"},
}};

bool contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// Decimal with a blank in front when not negative, cut to its last two characters.
std::string last_two(long long number) {
    std::string text = (number < 0 ? "" : " ") + std::to_string(number);
    return text.size() > 2 ? text.substr(text.size() - 2) : text;
}

long long second_of(const platform::ClockReading& r) {
    using namespace std::chrono;
    sys_days day = year_month_day{year{r.year}, month{static_cast<unsigned>(r.month)},
                                  std::chrono::day{static_cast<unsigned>(r.day)}};
    return day.time_since_epoch().count() * 86400LL + r.hour * 3600LL + r.minute * 60LL + r.second;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "MM-DD-YY HH:MM" or "MM/DD/YY HH:MM" (more after the minutes is allowed).
bool is_date_and_time(std::string_view t) {
    if (t.size() < 14) {
        return false;
    }
    char separator = t[2];
    return (separator == '-' || separator == '/') && t[5] == separator && t[8] == ' ' &&
           t[11] == ':' && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[3]) && is_digit(t[4]) &&
           is_digit(t[6]) && is_digit(t[7]) && is_digit(t[9]) && is_digit(t[10]) &&
           is_digit(t[12]) && is_digit(t[13]);
}

}  // namespace

std::string authorized_until_text(const platform::ClockReading& now, int32_t minutes_left) {
    long long hours = now.hour;
    long long minutes = now.minute + static_cast<long long>(minutes_left);
    if (minutes > 59) {
        long long whole_hours = (minutes - 60) / 60 + 1;  // what adding hours one at a time gives
        hours += whole_hours;
        minutes -= whole_hours * 60;
    }
    if (hours > 23) {
        hours -= 24;
    }
    std::string text = last_two(hours) + ":" + last_two(minutes);
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) {
        if (text[i] == ' ') {
            text[i] = '0';
        }
    }
    return text;
}

std::string first_name_of(std::string_view full_name) {
    std::size_t blank = full_name.find(' ');
    if (blank != std::string_view::npos && blank + 1 < full_name.size()) {
        return std::string(full_name.substr(0, blank));
    }
    return std::string(full_name);
}

CallerInfo read_drop_file(const platform::FileSystem& files, std::string_view dos_name,
                          const std::string& found_name, const platform::ClockReading& now) {
    const bool callinfo = contains(dos_name, "CALLINFO");
    std::array<std::string, last_line_read + 1> lines;
    {
        std::unique_ptr<platform::TextFile> file = files.open_text(found_name);
        for (int n = 1; n <= last_line_read; ++n) {
            std::optional<std::string> line = file->read_line();
            if (!line) {
                break;
            }
            lines[n] = std::move(*line);
        }
    }
    auto line_for = [&](int callinfo_line, int door_sys_line) -> const std::string* {
        int n = callinfo ? callinfo_line : (contains(dos_name, "DOOR.SYS") ? door_sys_line : 0);
        return n > 0 ? &lines[n] : nullptr;
    };

    CallerInfo caller;
    for (const TextLine& entry : text_lines) {
        if (const std::string* line = line_for(entry.callinfo_line, entry.door_sys_line)) {
            caller.*entry.field = *line;
        }
    }
    for (const NumberLine& entry : number_lines) {
        if (const std::string* line = line_for(entry.callinfo_line, entry.door_sys_line)) {
            caller.*entry.field = config::to_int32(config::read_number(*line));
        }
    }
    if (const std::string* line = line_for(data_bits_callinfo_line, data_bits_door_sys_line)) {
        caller.data_bits = config::to_int16(config::read_number(*line));
    }

    for (const SpeedCode& code : speed_codes) {
        if (caller.speed_text == code.code) {
            caller.speed_text = code.speed;
            break;
        }
    }
    if (contains(caller.graphics, "GR") || contains(caller.graphics, "RIP")) {
        caller.graphics = "COLOR";
    }
    caller.colour_on = caller.graphics == "COLOR";
    // BBS software writes LOCAL on this line of CALLINFO.BBS for a sysop at the console.
    caller.local_session = caller.port_line == "COM0:" || (callinfo && caller.port_line == "LOCAL");
    caller.port_name = caller.port_name.substr(0, 4);
    if (caller.authorized_until.empty()) {
        caller.authorized_until = authorized_until_text(now, caller.minutes_left);
        caller.authorized_until_computed = true;
    }
    caller.first_name = first_name_of(caller.full_name);
    return caller;
}

namespace {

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
        }
        return std::nullopt;
    }
    return config::to_int16(config::read_number(*value));
}

}  // namespace

void prepare_door_port(Session& s) {
    station::PortSettings& port = s.door_port;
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

TimeLimit TimeLimit::from(const CallerInfo& caller, const platform::ClockReading& start) {
    TimeLimit limit;
    if (caller.authorized_until_computed) {
        limit.deadline_second_ = second_of(start) + caller.minutes_left * 60LL;
    } else if (is_date_and_time(caller.authorized_until)) {
        limit.date_ = caller.authorized_until.substr(0, 8);
        limit.time_ = caller.authorized_until.substr(9, 5);
    }
    return limit;
}

bool TimeLimit::expired(const platform::ClockReading& now) const {
    if (deadline_second_) {
        return second_of(now) >= *deadline_second_;
    }
    if (date_.empty()) {
        return false;
    }
    char today[16];
    const char separator = date_[2];
    std::snprintf(today, sizeof today, "%02d%c%02d%c%02d", now.month % 100, separator,
                  now.day % 100, separator, now.year % 100);
    return date_ == today && platform::time_text(now).substr(0, 5) >= time_;
}

}  // namespace brelon::door
