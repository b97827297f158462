/*
 * Finds the BBS's drop file and reads it by table: a format is a DOS name, a list of lines with
 * the fields they fill, and perhaps a function with rules of its own. read_drop_file() stores the
 * lines, fills a CallerInfo from the table, applies the rules all formats share and runs the
 * format's own rules last, so that they can override the shared ones. TimeLimit then turns the
 * caller's time into a deadline in seconds or a date and time to compare with the clock. No time
 * zone is applied to clock readings anywhere.
 */
#include "door/drop_file.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <span>
#include <variant>

#include "config/door_config.h"
#include "platform/text.h"

namespace brelon::door {

namespace {

// Line numbers in the tables must not exceed this, as they index the array of read lines without a
// check. The highest used is 34.
constexpr int last_line_read = 36;

// A line of a drop file (counted from 1) and the field it fills. The field's type says how the
// line is read: a text exactly as it stands, a number by the number reading into its 16- or
// 32-bit field.
struct DropFileLine {
    int line;
    std::variant<std::string CallerInfo::*, int32_t CallerInfo::*, int16_t CallerInfo::*> field;
};

constexpr DropFileLine door_sys_lines[] = {
    {1, &CallerInfo::port_line},    {1, &CallerInfo::port_name},     {2, &CallerInfo::speed_text},
    {3, &CallerInfo::data_bits},    {5, &CallerInfo::line_speed},    {10, &CallerInfo::full_name},
    {15, &CallerInfo::security},    {19, &CallerInfo::minutes_left}, {20, &CallerInfo::graphics},
    {21, &CallerInfo::page_length},
};

// The one table that fills authorized_until; for the other formats the time is worked out from
// minutes_left.
constexpr DropFileLine callinfo_lines[] = {
    {1, &CallerInfo::full_name},         {2, &CallerInfo::speed_text},
    {4, &CallerInfo::security},          {5, &CallerInfo::minutes_left},
    {6, &CallerInfo::graphics},          {23, &CallerInfo::page_length},
    {27, &CallerInfo::data_bits},        {28, &CallerInfo::port_line},
    {29, &CallerInfo::port_name},        {31, &CallerInfo::line_speed},
    {34, &CallerInfo::authorized_until},
};

// BBS software writes LOCAL on the port line of CALLINFO.BBS for a sysop at the console.
void callinfo_rules(CallerInfo& caller) {
    // Only ever sets the flag, so a session the shared "COM0:" rule found local stays local.
    if (caller.port_line == "LOCAL") {
        caller.local_session = true;
    }
}

constexpr DropFileLine door32_lines[] = {
    {1, &CallerInfo::comm_type},    {2, &CallerInfo::comm_handle}, {3, &CallerInfo::speed_text},
    {3, &CallerInfo::line_speed},   {6, &CallerInfo::full_name},   {8, &CallerInfo::security},
    {9, &CallerInfo::minutes_left}, {10, &CallerInfo::emulation},  {11, &CallerInfo::node},
};

struct Door32Line {
    int16_t comm_type;
    std::string_view endpoint_kind;
    std::string_view port_name;
};
constexpr Door32Line door32_line_kinds[] = {{1, "fd:", "COM"}, {2, "telnet:", "NET"}};

// The caller's line is the inherited descriptor the file names; any other comm type is a
// sysop at the console. Emulation 0 is plain text.
void door32_rules(CallerInfo& caller) {
    caller.line_named_by_drop_file = true;
    caller.local_session = true;
    for (const Door32Line& kind : door32_line_kinds) {
        if (caller.comm_type == kind.comm_type) {
            caller.local_session = false;
            // Comm type 2 with handle 7 gives the endpoint "telnet:7" and the port name "NET".
            caller.door_endpoint =
                std::string(kind.endpoint_kind) + std::to_string(caller.comm_handle);
            caller.port_name = kind.port_name;
        }
    }
    caller.colour_on = !caller.emulation.empty() && caller.emulation != "0";
}

struct DropFileFormat {
    std::string_view dos_name;
    std::span<const DropFileLine> lines;
    void (*own_rules)(CallerInfo& caller);  // after the rules all formats share; null: none
};

// In the order the session looks for their files.
constexpr DropFileFormat drop_file_formats[] = {
    {"DOOR.SYS", door_sys_lines, nullptr},
    {"CALLINFO.BBS", callinfo_lines, callinfo_rules},
    {"DOOR32.SYS", door32_lines, door32_rules},
};

// Matches the exact upper-case DOS name, as drop_file_format_of() and find_drop_file() return it.
const DropFileFormat* format_named(std::string_view dos_name) {
    for (const DropFileFormat& format : drop_file_formats) {
        if (format.dos_name == dos_name) {
            return &format;
        }
    }
    return nullptr;
}

void fill(CallerInfo& caller, const DropFileLine& entry, const std::string& line) {
    // One overload for each type in DropFileLine's variant; a new field type needs its own
    // overload here, or std::visit does not compile.
    struct {
        CallerInfo& caller;
        const std::string& line;
        void operator()(std::string CallerInfo::*text) const { caller.*text = line; }
        void operator()(int32_t CallerInfo::*number) const {
            caller.*number = config::to_int32(config::read_number(line));
        }
        void operator()(int16_t CallerInfo::*number) const {
            caller.*number = config::to_int16(config::read_number(line));
        }
    } fill_field{caller, line};
    std::visit(fill_field, entry.field);
}

struct SpeedCode {
    std::string_view code;
    std::string_view speed;
};
// Compared with the whole speed text, so "2" becomes "1200" while "2400" stays as it is. Applied
// to every format.
constexpr std::array<SpeedCode, 6> speed_codes = {{
    {"0", "2400"},
    {"1", "300"},
    {"2", "1200"},
    {"3", "9600"},
    {"4", "19200"},
    {"5", "38400"},
}};

// Decimal with a blank in front when not negative, cut to its last two characters.
std::string last_two(long long number) {
    // The blank holds the place of a sign: 5 gives " 5", 20 gives " 20" and is cut to "20".
    std::string text = (number < 0 ? "" : " ") + std::to_string(number);
    return text.size() > 2 ? text.substr(text.size() - 2) : text;
}

// Seconds since 1970-01-01 00:00 on the reading's own clock: 1970-01-02 01:00:00 gives 86400 +
// 3600 = 90000. Compare the result only with others made here.
long long second_of(const platform::ClockReading& r) {
    using namespace std::chrono;
    sys_days day = year_month_day{year{r.year}, month{static_cast<unsigned>(r.month)},
                                  std::chrono::day{static_cast<unsigned>(r.day)}};
    return day.time_since_epoch().count() * 86400LL + r.hour * 3600LL + r.minute * 60LL + r.second;
}

// "MM-DD-YY HH:MM" or "MM/DD/YY HH:MM" (more after the minutes is allowed).
bool is_date_and_time(std::string_view t) {
    // 14 is the length of "MM-DD-YY HH:MM", so the indexes below, up to 13, stay inside the text.
    if (t.size() < 14) {
        return false;
    }
    char separator = t[2];
    using platform::is_ascii_digit;
    return (separator == '-' || separator == '/') && t[5] == separator && t[8] == ' ' &&
           t[11] == ':' && is_ascii_digit(t[0]) && is_ascii_digit(t[1]) && is_ascii_digit(t[3]) &&
           is_ascii_digit(t[4]) && is_ascii_digit(t[6]) && is_ascii_digit(t[7]) &&
           is_ascii_digit(t[9]) && is_ascii_digit(t[10]) && is_ascii_digit(t[12]) &&
           is_ascii_digit(t[13]);
}

}  // namespace

std::string authorized_until_text(const platform::ClockReading& now, int32_t minutes_left) {
    long long hours = now.hour;
    long long minutes = now.minute + static_cast<long long>(minutes_left);
    // At 22:50 with 90 minutes left, minutes is 140 and whole_hours is 80 / 60 + 1 = 2, which
    // leaves 20 minutes and hour 24. The step below makes that hour 0, and the text " 0:20" ends
    // as "00:20".
    if (minutes > 59) {
        long long whole_hours = (minutes - 60) / 60 + 1;  // what adding hours one at a time gives
        hours += whole_hours;
        minutes -= whole_hours * 60;
    }
    if (hours > 23) {
        hours -= 24;
    }
    std::string text = last_two(hours) + ":" + last_two(minutes);
    // Blanks can stand only at the front of either half, index 0 or 3; the last character is
    // always a digit.
    for (std::size_t i = 0; i < 4 && i < text.size(); ++i) {
        if (text[i] == ' ') {
            text[i] = '0';
        }
    }
    return text;
}

std::string first_name_of(std::string_view full_name) {
    std::size_t blank = full_name.find(' ');
    // "ANN LEE" gives "ANN", but "ANN " is kept whole, blank included.
    if (blank != std::string_view::npos && blank + 1 < full_name.size()) {
        return std::string(full_name.substr(0, blank));
    }
    return std::string(full_name);
}

std::optional<std::string_view> drop_file_format_of(std::string_view path) {
    // Without a '/' find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    const std::string base = platform::ascii_upper_cased(path.substr(path.find_last_of('/') + 1));
    for (const DropFileFormat& format : drop_file_formats) {
        if (format.dos_name == base) {
            return format.dos_name;
        }
    }
    return std::nullopt;
}

std::optional<FoundDropFile> find_drop_file(const platform::FileSystem& files) {
    // Table order decides when several files are present: DOOR.SYS is taken before DOOR32.SYS.
    for (const DropFileFormat& format : drop_file_formats) {
        if (std::optional<std::string> found = files.find(format.dos_name)) {
            return FoundDropFile{format.dos_name, std::move(*found)};
        }
    }
    return std::nullopt;
}

CallerInfo read_drop_file(const platform::FileSystem& files, std::string_view dos_name,
                          const std::string& found_name, const platform::ClockReading& now) {
    // One element more than the lines read, so that the index is the line number and element 0
    // stays unused. Lines beyond the end of a short file remain empty texts.
    std::array<std::string, last_line_read + 1> lines;
    {
        // The inner block releases the file before any field is filled, and so before a number can
        // fail to fit.
        std::unique_ptr<platform::TextFile> file = files.open_text(found_name);
        for (int n = 1; n <= last_line_read; ++n) {
            std::optional<std::string> line = file->read_line();
            if (!line) {
                break;
            }
            lines[n] = std::move(*line);
        }
    }

    CallerInfo caller;
    const DropFileFormat* format = format_named(dos_name);
    if (format != nullptr) {
        for (const DropFileLine& entry : format->lines) {
            fill(caller, entry, lines[static_cast<std::size_t>(entry.line)]);
        }
    }

    for (const SpeedCode& code : speed_codes) {
        if (caller.speed_text == code.code) {
            caller.speed_text = code.speed;
            break;
        }
    }
    // Has to come before colour_on is set: "GR" anywhere in the line turns graphics into "COLOR",
    // and only that exact text switches colour on.
    if (platform::contains(caller.graphics, "GR") || platform::contains(caller.graphics, "RIP")) {
        caller.graphics = "COLOR";
    }
    caller.colour_on = caller.graphics == "COLOR";
    // A plain assignment, so it must stay ahead of own_rules, whose answer it would otherwise
    // overwrite.
    caller.local_session = caller.port_line == "COM0:";
    caller.port_name = caller.port_name.substr(0, 4);
    if (caller.authorized_until.empty()) {
        caller.authorized_until = authorized_until_text(now, caller.minutes_left);
        // Tells TimeLimit::from() to count from minutes_left, since the computed "HH:MM" has no
        // date.
        caller.authorized_until_computed = true;
    }
    // The cut comes before first_name is taken, so the first name is never longer than the kept
    // name.
    if (caller.full_name.size() > longest_caller_name) {
        caller.full_name_length_read = caller.full_name.size();
        caller.full_name.resize(longest_caller_name);
    }
    caller.first_name = first_name_of(caller.full_name);
    if (format != nullptr && format->own_rules != nullptr) {
        format->own_rules(caller);
    }
    return caller;
}

TimeLimit TimeLimit::from(const CallerInfo& caller, const platform::ClockReading& start) {
    TimeLimit limit;
    if (caller.authorized_until_computed) {
        // 30 minutes left puts the deadline 1800 seconds after the start. A given text that is not
        // a date and time sets neither form, which expired() takes as no limit.
        limit.deadline_second_ = second_of(start) + caller.minutes_left * 60LL;
    } else if (is_date_and_time(caller.authorized_until)) {
        // "12-31-99 23:45" splits into "12-31-99" and "23:45"; the blank at index 8 is dropped.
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
    // Today's date is written with the separator the file used, since the two are compared as
    // text; % 100 brings the year 2024 to "24".
    std::snprintf(today, sizeof today, "%02d%c%02d%c%02d", now.month % 100, separator,
                  now.day % 100, separator, now.year % 100);
    return date_ == today && platform::time_text(now).substr(0, 5) >= time_;
}

std::optional<long long> TimeLimit::ends_at_local_second(const platform::ClockReading& now) const {
    if (deadline_second_) {
        return deadline_second_;
    }
    if (date_.empty()) {
        return std::nullopt;
    }
    const auto two_digits = [](std::string_view text, std::size_t at) {
        // Needs digits at both places, which holds because from() fills date_ and time_ only after
        // is_date_and_time() has accepted the text.
        return (text[at] - '0') * 10 + (text[at + 1] - '0');
    };
    platform::ClockReading ends;
    ends.month = two_digits(date_, 0);
    ends.day = two_digits(date_, 3);
    // The file gives two digits of the year, so the century comes from `now`: in 2024, "25" gives
    // 2000 + 25 = 2025.
    ends.year = now.year - now.year % 100 + two_digits(date_, 6);
    ends.hour = two_digits(time_, 0);
    ends.minute = two_digits(time_, 3);
    return second_of(ends);
}

}  // namespace brelon::door
