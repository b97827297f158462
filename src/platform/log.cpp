#include "platform/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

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

// How a log file the program creates gets its mode.
enum class Creation {
    umask_applies,  // 0640 less the umask: the sysop's own file, named by BRELON_LOG
    group_shared,   // 0660 whatever the umask: every node of the log folder's group appends
};

// Without blocking (a FIFO with no reader would hold the program in open for ever), never
// through a final link, never a controlling terminal.
constexpr int log_file_flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opening errors as the operator reads them; any other is strerror's text.
struct Refusal {
    int error;
    std::string_view text;
};
constexpr Refusal refusals[] = {
    {ENXIO, "not a regular file"},  // a FIFO without a reader
    {ELOOP, "a symbolic link"},     // O_NOFOLLOW's answer for a final link
};

std::string refusal_text(int error) {
    for (const Refusal& refusal : refusals) {
        if (refusal.error == error) {
            return std::string(refusal.text);
        }
    }
    return std::strerror(error);
}

// A new file, or the one another node created since the program looked.
Descriptor create_log_file(const std::string& path, Creation creation) {
    const mode_t mode = creation == Creation::group_shared ? 0660 : 0640;
    Descriptor file(system_calls().open(path.c_str(), log_file_flags | O_CREAT | O_EXCL, mode));
    if (!file.valid()) {
        return errno == EEXIST ? Descriptor(system_calls().open(path.c_str(), log_file_flags, 0))
                               : std::move(file);
    }
    if (creation == Creation::group_shared) {
        // A file system without modes keeps what it gives; the lines go there all the same.
        system_calls().fchmod(file.get(), mode);
    }
    return file;
}

// Only a regular file: a FIFO or device would take the lines somewhere no sysop keeps them, or
// stall every write. `why` says why not, for the operator.
Descriptor open_log_file(const std::string& path, Creation creation, std::string& why) {
    Descriptor file(system_calls().open(path.c_str(), log_file_flags, 0));
    if (!file.valid() && errno == ENOENT) {
        file = create_log_file(path, creation);
    }
    if (!file.valid()) {
        why = refusal_text(errno);
        return file;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "not a regular file";
        return Descriptor();
    }
    return file;
}

// Why syslog cannot take lines; empty when its daemon listens. The socket is tried as syslog()
// tries it: as a datagram socket, and as a stream where the socket is a stream's. Never
// waiting: a daemon too busy to take a connection counts as none.
std::string syslog_unusable(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return "connect to " + path + ": " + std::strerror(ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int error = 0;
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        Descriptor socket(::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.valid() &&
            system_calls().connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                                   sizeof address) == 0) {
            return {};
        }
        error = errno;
        if (error != EPROTOTYPE) {
            break;
        }
    }
    return "connect to " + path + ": " + std::strerror(error);
}

std::unique_ptr<Log> stream_log(Descriptor file, std::string_view ident) {
    const int fd = file.get();
    return std::make_unique<StreamLog>(std::move(file), fd, ident);
}

std::string joined(const std::vector<std::string>& reasons) {
    std::string text;
    for (const std::string& reason : reasons) {
        text += (text.empty() ? "" : "; ") + reason;
    }
    return text;
}

// Syslog, else the fallback file, else nothing and the operator's notice. `reasons` says why
// the places before were not taken; the log taken starts with them.
OpenedLog syslog_or_fallback(std::string_view ident, const LogPlaces& places,
                             std::vector<std::string> reasons) {
    const std::string unusable = syslog_unusable(places.syslog_socket);
    std::unique_ptr<Log> log;
    if (unusable.empty()) {
        log = std::make_unique<SyslogLog>(ident);
    } else {
        reasons.push_back("syslog unusable: " + unusable);
        std::string why;
        Descriptor file = open_log_file(places.fallback_file, Creation::group_shared, why);
        if (!file.valid()) {
            reasons.push_back("cannot open the log file " + places.fallback_file + ": " + why);
            return {std::make_unique<NoLog>(), " Log lines are lost: " + joined(reasons) + "."};
        }
        log = stream_log(std::move(file), ident);
    }
    if (!reasons.empty()) {
        log->write(joined(reasons) + "; logging here instead");
    }
    return {std::move(log), {}};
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

LogPlaces log_places(const Environment& environment) {
    LogPlaces places;
    // Tests only (see the header).
    const std::pair<const char*, std::string*> replaced[] = {
        {"BRELON_TEST_SYSLOG_SOCKET", &places.syslog_socket},
        {"BRELON_TEST_FALLBACK_LOG", &places.fallback_file},
    };
    for (const auto& [name, place] : replaced) {
        if (std::optional<std::string> value = environment.get(name); value && !value->empty()) {
            *place = *value;
        }
    }
    return places;
}

OpenedLog open_log(const Environment& environment, std::string_view ident,
                   const LogPlaces& places) {
    const std::string where = environment.get("BRELON_LOG").value_or("");
    if (where == "none") {
        return {std::make_unique<NoLog>(), {}};
    }
    if (where == "stderr") {
        return {std::make_unique<StreamLog>(Descriptor(), STDERR_FILENO, ident), {}};
    }
    std::vector<std::string> reasons;
    if (!where.empty() && where != "syslog") {
        std::string why;
        Descriptor file = open_log_file(where, Creation::umask_applies, why);
        if (file.valid()) {
            return {stream_log(std::move(file), ident), {}};
        }
        reasons.push_back("cannot open the log file " + where + " (BRELON_LOG): " + why);
    }
    return syslog_or_fallback(ident, places, std::move(reasons));
}

OpenedLog open_log(const Environment& environment, std::string_view ident) {
    return open_log(environment, ident, log_places(environment));
}

}  // namespace brelon::platform
