#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/system_calls.h"
#include "platform/text.h"

namespace brelon::platform {

namespace {

class SyslogLog final : public Log {
  public:
    explicit SyslogLog(std::string_view ident) : ident_(ident) {
        ::openlog(ident_.c_str(), LOG_PID, LOG_USER);  // keeps a pointer to ident_
    }
    ~SyslogLog() override { ::closelog(); }
    void write(std::string_view text) override {
        ::syslog(LOG_INFO, "%s", controls_as_question_marks(text).c_str());
    }

  private:
    std::string ident_;
};

// Standard error or a file: stamped lines, each written whole in one write.
class StreamLog final : public Log {
  public:
    StreamLog(Descriptor owned, int fd, std::string_view ident)
        : owned_(std::move(owned)), fd_(fd), ident_(ident) {}
    void write(std::string_view text) override {
        const std::string line = stamped_log_line(
            static_cast<long long>(std::chrono::system_clock::to_time_t(wall_clock_now())), ident_,
            text);
        write_fully(fd_, line, 1000);  // a stalled log never holds the session for long
    }

  private:
    Descriptor owned_;
    int fd_;
    std::string ident_;
};

// Without blocking (a FIFO with no reader would hold the program in open for ever), never
// through a final link, and only a regular file: a FIFO or device would take the lines
// somewhere no sysop keeps them, or stall every write. `why` says why not, for the operator.
Descriptor open_log_file(const std::string& path, std::string& why) {
    Descriptor file(system_calls().open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0640));
    if (!file.valid()) {
        why = errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return file;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "not a regular file";
        return Descriptor();
    }
    return file;
}

}  // namespace

void MemoryLog::write(std::string_view text) {
    text_ += controls_as_question_marks(text);
    text_ += '\n';
}

std::string stamped_log_line(long long now, std::string_view ident, std::string_view text) {
    const auto seconds = static_cast<std::time_t>(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string line(stamp);
    line += ' ';
    line += ident;
    line += '[' + std::to_string(::getpid()) + "]: ";
    line += controls_as_question_marks(text);
    line += '\n';
    return line;
}

std::unique_ptr<Log> open_log(const Environment& environment, std::string_view ident) {
    const std::string where = environment.get("BRELON_LOG").value_or("syslog");
    if (where.empty() || where == "syslog") {
        return std::make_unique<SyslogLog>(ident);
    }
    if (where == "none") {
        return std::make_unique<NoLog>();
    }
    if (where == "stderr") {
        return std::make_unique<StreamLog>(Descriptor(), STDERR_FILENO, ident);
    }
    std::string why;
    Descriptor file = open_log_file(where, why);
    if (!file.valid()) {
        auto fallback = std::make_unique<SyslogLog>(ident);
        fallback->write("cannot open the log file " + where + " (BRELON_LOG): " + why +
                        "; logging here instead");
        return fallback;
    }
    const int fd = file.get();
    return std::make_unique<StreamLog>(std::move(file), fd, ident);
}

}  // namespace brelon::platform
