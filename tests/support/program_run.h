// Real programs on pseudo-terminals, as a sysop's terminal and a caller's modem would hold them:
// a scratch directory, DOS text, a program on a pty of its own, the caller's end of a line.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brelon::testing {

using namespace std::chrono_literals;

// How long a test waits for what must come: long enough for a loaded machine, and costing
// nothing when it comes.
inline constexpr std::chrono::milliseconds generous_wait = 30s;

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `contents` byte for byte (no line-end translation) to `name` inside the directory.
    std::filesystem::path write(const std::string& name, std::string_view contents) const;
    // The contents of `name` inside the directory; empty when there is no such file.
    std::string read(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

// How many times `text` occurs in `in`, occurrences not overlapping.
std::size_t occurrences(std::string_view in, std::string_view text);

// A loopback TCP port nobody listens on just now, for a server started on it: another program
// may still take it first, so check with holds_loopback_socket that the server is listening.
int free_port();

// Whether process `pid` itself holds a TCP socket whose local end is 127.0.0.1:`port` (with
// `listening`, its listener): the server or the connection a test means, not another program's
// that happened to be given the same port.
bool holds_loopback_socket(pid_t pid, int port, bool listening);

// A loopback TCP port bound and never listened on, for as long as the object lives: every
// connection to it is refused, and no other program can be given it meanwhile.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }
    // tcp:127.0.0.1:PORT, as a station endpoint.
    std::string endpoint() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Looks at `done` every few milliseconds until it holds; false when `timeout` passed first.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = generous_wait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Joins lines with CR LF, as DOS programs wrote text files.
std::string dos_text(const std::vector<std::string>& lines, bool ctrl_z_at_end = false);

// Reads a descriptor on a thread of its own into a buffer, so that a program under test is
// never held up by a test that is looking elsewhere.
class BackgroundReader {
  public:
    explicit BackgroundReader(int fd);
    ~BackgroundReader();  // stops the thread; the descriptor stays open
    BackgroundReader(const BackgroundReader&) = delete;
    BackgroundReader& operator=(const BackgroundReader&) = delete;

    std::string text() const;
    std::size_t count(std::string_view text) const;
    // When the first byte was read; nullopt before.
    std::optional<std::chrono::steady_clock::time_point> first_byte_at() const;
    // When the read that completed the first occurrence of `text` took place; nullopt while
    // there is none. Orders events of several programs however late a test looks.
    std::optional<std::chrono::steady_clock::time_point> seen_at(std::string_view text) const;
    // True once a read found the other side gone (a pty master reads EIO when no slave is
    // open, after everything written before was taken): nothing more can come.
    bool other_side_gone() const { return other_side_gone_; }
    void stop();

  private:
    int fd_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> other_side_gone_{false};
    mutable std::mutex mutex_;
    std::string text_;
    // The size of text_ after each read, and when that read took place.
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> reads_;
    std::thread thread_;
};

struct RunOptions {
    std::string program;
    std::vector<std::string> arguments;
    std::filesystem::path directory = ".";
    // Added to PATH, HOME, TERM and BRELON_LOG=none: the programs write the machine's log
    // (syslog, or its fallback file) only when a test says so.
    std::map<std::string, std::string> environment;
    unsigned short rows = 25;
    unsigned short columns = 80;
    // When the tests run as root: the user and group the program runs as instead, for cases
    // that need a file the program may not read.
    std::optional<unsigned> user = std::nullopt;
    // A descriptor of the test (3 or above) the program inherits under the same number, as a
    // BBS hands a door its caller's socket.
    std::optional<int> inherited_descriptor = std::nullopt;
};

// A program running with a pty as its standard input, output and error.
class ProgramRun {
  public:
    explicit ProgramRun(const RunOptions& options);
    ~ProgramRun();  // kills the program if it still runs
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Types at the program's terminal.
    void type(std::string_view keys);
    // Everything the program wrote so far.
    std::string output() const { return reader_->text(); }
    // How many times `text` has appeared in the output so far.
    std::size_t count(std::string_view text) const { return reader_->count(text); }
    // Waits until the output contains `text`; false when the time ran out or the program ended
    // without writing it.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = generous_wait);
    // Waits until `text` has appeared `count` times in all.
    bool wait_for_count(std::string_view text, std::size_t count,
                        std::chrono::milliseconds timeout = generous_wait);
    // Waits for the program to end; its exit status, or nullopt if it did not end in time (it
    // is then killed) or died by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);
    bool running();
    pid_t pid() const { return pid_; }
    // Just before the program was forked.
    std::chrono::steady_clock::time_point started_at() const { return started_at_; }
    // When its first output was read; nullopt before. Timing from here leaves out the start,
    // which is what a loaded machine makes slow.
    std::optional<std::chrono::steady_clock::time_point> first_output_at() const {
        return reader_->first_byte_at();
    }
    // When `text` first appeared in its output; nullopt while it has not.
    std::optional<std::chrono::steady_clock::time_point> seen_at(std::string_view text) const {
        return reader_->seen_at(text);
    }
    void signal(int number);
    // Its peak resident memory so far (VmHWM); nullopt once it has ended.
    std::optional<long> peak_resident_kib() const;
    // The terminal's modes now, and as they were before the program started.
    termios modes() const;
    const termios& modes_before() const { return modes_before_; }
    int master() const { return master_; }

  private:
    // Once the program is reaped: waits until the reader has taken everything written to the
    // pty, which is when the last holder of its slave has closed it.
    void drain();

    int master_ = -1;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_at_;
    std::optional<int> status_;
    bool exited_ = false;
    std::unique_ptr<BackgroundReader> reader_;
    termios modes_before_{};
};

// The caller's end of a serial line: a pty pair whose slave the door opens as its port (its
// path goes in BRELON_COMn) and whose master the test reads and types on, as the caller's
// modem would. Closing the master is the caller hanging up.
class CallerLine {
  public:
    CallerLine();
    ~CallerLine();
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    const std::string& device() const { return device_; }
    void type(std::string_view keys);
    // Everything received so far.
    std::string received() const { return reader_ ? reader_->text() : received_; }
    // How many times `text` has been received so far.
    std::size_t count(std::string_view text) const;
    // When the first byte reached the caller; nullopt before, and after a hang-up.
    std::optional<std::chrono::steady_clock::time_point> first_byte_at() const {
        return reader_ ? reader_->first_byte_at() : std::nullopt;
    }
    // When `text` first reached the caller; nullopt while it has not, and after a hang-up.
    std::optional<std::chrono::steady_clock::time_point> seen_at(std::string_view text) const {
        return reader_ ? reader_->seen_at(text) : std::nullopt;
    }
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = generous_wait);
    bool wait_for_count(std::string_view text, std::size_t count,
                        std::chrono::milliseconds timeout = generous_wait);
    void hang_up();

  private:
    int master_ = -1;
    int slave_ = -1;  // held so the line stays up between the door's openings
    std::string device_;
    std::unique_ptr<BackgroundReader> reader_;
    std::string received_;  // what came before the hang-up
};

// The process's peak resident set (VmHWM of /proc/PID/status) in KiB. Not wait4's ru_maxrss:
// that also counts the test's own pages, which the child held between fork and exec.
long peak_resident_kib(pid_t pid);

}  // namespace brelon::testing
