// The session log: one line per event for the sysop, to syslog (the default), standard error,
// a file of its own, or nowhere, as BRELON_LOG says. Lines never carry control bytes.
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

// BRELON_LOG: "syslog" or unset (syslog under `ident`), "stderr", "none", or a file path
// (appended; never through a final symbolic link; created 0640; only a regular file, opened
// without waiting for a FIFO's reader). A file that cannot be opened or is not a regular file
// falls back to syslog, which is told why.
std::unique_ptr<Log> open_log(const Environment& environment, std::string_view ident);

}  // namespace brelon::platform
