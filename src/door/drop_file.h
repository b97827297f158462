// The BBS's drop file (DOOR.SYS, CALLINFO.BBS or DOOR32.SYS): who the caller is, on which line and
// at what speed, how long they may stay and whether they want colour. Each format is a table of the
// lines the door reads, in a list of the formats it knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"

namespace brelon::door {

// The longest caller's name the door keeps: the status row shows it from column 5. No BBS
// writes a longer one; a longer one is cut to this.
inline constexpr std::size_t longest_caller_name = 60;

// The drop-file values the door uses, each a whole line kept exactly as read (but for a name
// longer than longest_caller_name).
struct CallerInfo {
    std::string full_name;
    std::size_t full_name_length_read = 0;  // when the name was cut: its length in the file
    std::string speed_text;
    int32_t security = 0;
    int32_t minutes_left = 0;
    std::string graphics;
    int32_t page_length = 0;
    int16_t data_bits = 0;
    std::string port_line;
    std::string port_name;
    int32_t line_speed = 0;
    std::string authorized_until;
    int16_t comm_type = 0;    // DOOR32.SYS: 0 local, 1 a serial line, 2 a telnet socket
    int32_t comm_handle = 0;  // DOOR32.SYS: the inherited descriptor of the caller's line
    std::string emulation;    // DOOR32.SYS: 0 plain text, else colour
    int32_t node = 0;         // DOOR32.SYS: the BBS node, for the log

    // Derived from the lines above.
    std::string first_name;
    bool local_session = false;
    bool colour_on = false;
    bool authorized_until_computed = false;  // the text is "HH:MM" from minutes_left
    // The caller's line as the drop file names it ("fd:N", "telnet:N"); empty in a local
    // session, and when the door port comes from WCPORTID, WCIRQID and COMBASE.
    std::string door_endpoint;
    bool line_named_by_drop_file = false;  // DOOR32.SYS: the environment names no caller's line
};

// A drop file found in the current directory: the DOS name that picks its layout, and the
// name it has there.
struct FoundDropFile {
    std::string_view dos_name;
    std::string name;
};

// Looks for the file of each format the door reads, in turn; nullopt when there is none.
std::optional<FoundDropFile> find_drop_file(const platform::FileSystem& files);

// The DOS name of the format a file's name stands for (any case, any folder): "DOOR.SYS",
// "CALLINFO.BBS", "DOOR32.SYS"; nullopt for a name that is none of them.
std::optional<std::string_view> drop_file_format_of(std::string_view path);

// Reads the drop file `found_name`; `dos_name` (DOOR.SYS, CALLINFO.BBS or DOOR32.SYS) picks the
// layout, and any other name reads no line. `now` is the time the session started. Raises
// RunTimeFailure when the file cannot be read or a number does not fit its field.
CallerInfo read_drop_file(const platform::FileSystem& files, std::string_view dos_name,
                          const std::string& found_name, const platform::ClockReading& now);

// "HH:MM" at which `minutes_left` from `now` runs out (24 is subtracted once only).
std::string authorized_until_text(const platform::ClockReading& now, int32_t minutes_left);

// The caller's first name: the full name up to its first blank, unless that blank is its last
// character (or there is none).
std::string first_name_of(std::string_view full_name);

// The caller's time limit: either a deadline (the session's start plus the minutes left) or
// the date-and-time text of CALLINFO.BBS.
class TimeLimit {
  public:
    TimeLimit() = default;
    static TimeLimit from(const CallerInfo& caller, const platform::ClockReading& start);
    // True when the caller's time is used up at `now`.
    bool expired(const platform::ClockReading& now) const;
    // The local time at which it expires, as seconds since the epoch counted in local time (a
    // CALLINFO.BBS date in the century of `now`); nothing when there is no time limit.
    std::optional<long long> ends_at_local_second(const platform::ClockReading& now) const;

  private:
    std::optional<long long> deadline_second_;  // seconds since the epoch, local time
    std::string date_;                          // MM-DD-YY or MM/DD/YY
    std::string time_;                          // HH:MM
};

}  // namespace brelon::door
