// The session log: one line per event for the sysop, to syslog (the default), standard error,
// a file of its own, or nowhere, as BRELON_LOG says, and to a file in the log folder when syslog
// cannot take them. Lines never carry control bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/environment.h"

namespace brelon::platform {

class Log {
  public:
    virtual ~Log() = default;
    // Writes one line; a control byte in `text` (0-31, 127) is written as '?', so that no
    // name from a drop file can forge lines or act on the terminal that shows the log.
    virtual void write(std::string_view text) = 0;
};

class NoLog final : public Log {
  public:
    void write(std::string_view) override {}
};

// Keeps the lines in memory, for tests.
class MemoryLog final : public Log {
  public:
    void write(std::string_view text) override;
    const std::string& text() const { return text_; }  // the lines, each ended by "\n"

  private:
    std::string text_;
};

// A line as a file or standard error gets it: ISO 8601 local time, the program's name and
// process number, the text. `now` is seconds since the epoch.
std::string stamped_log_line(long long now, std::string_view ident, std::string_view text);

// Where the lines go when BRELON_LOG names no place of its own: syslog, when its daemon
// listens on `syslog_socket`, else `fallback_file`. The socket is only looked at: glibc's
// syslog() writes to /dev/log, so another path serves a test to take syslog away.
struct LogPlaces {
    std::string syslog_socket = "/dev/log";
    std::string fallback_file = "/var/log/brelon/brelon.log";
};

// The defaults, each replaced by an environment variable for tests only, when it is set and not
// empty: BRELON_TEST_SYSLOG_SOCKET and BRELON_TEST_FALLBACK_LOG. They let a test run the real
// programs without syslog and keep their lines in its own directory; a sysop has no use for
// them (BRELON_LOG names a file of one's own).
LogPlaces log_places(const Environment& environment);

struct OpenedLog {
    std::unique_ptr<Log> log;
    // When no place can take a line, the operator line saying why (with a leading blank), for
    // the program to show once on its console; the log then writes nothing. Empty otherwise.
    std::string lines_lost_notice;
};

// BRELON_LOG: "stderr", "none", a file path, or "syslog", empty or unset (syslog under `ident`).
// A file is appended to; a new one is created 0640 less the umask; it is never opened through
// a final symbolic link, and only a regular file is kept, opened without waiting for a FIFO's
// reader. Syslog counts as usable when a connection to its socket is made (glibc's syslog()
// loses every line silently without a daemon); a file that cannot be opened goes to syslog.
// Where syslog is unusable the lines go to the fallback file, under the same rules, but created
// 0660 whatever the umask, so that every node of the log folder's group appends to it. A log
// that is not where BRELON_LOG says starts with a line saying why.
OpenedLog open_log(const Environment& environment, std::string_view ident, const LogPlaces& places);
// At log_places(environment).
OpenedLog open_log(const Environment& environment, std::string_view ident);

}  // namespace brelon::platform
