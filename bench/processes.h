// Child processes and pseudo-terminals for the benchmark: station-sim, the door on a console
// pty, the caller's end of a serial line, and what /proc tells about a running process.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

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

namespace brelon::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, std::string_view contents) const;

  private:
    std::filesystem::path path_;
};

// Lines joined with CR LF and ended with a Ctrl-Z, as BBS software writes its files.
std::string dos_text(const std::vector<std::string>& lines);

// A pty pair whose master is read on a thread of its own, so the program on the slave is never
// held up by a full buffer; it notes when the first byte arrived.
class Pty {
  public:
    // `raw`: the slave's modes are made raw, as a serial line's.
    Pty(bool raw, unsigned short rows = 25, unsigned short columns = 80);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int slave() const { return slave_; }
    const std::string& slave_path() const { return slave_path_; }
    void type(std::string_view keys);
    std::size_t count(std::string_view text) const;
    // Waits until `text` has arrived `times` times in all; false when `timeout` ran out.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout,
                  std::size_t times = 1) const;
    std::optional<Clock::time_point> first_byte_at() const;

  private:
    int master_ = -1;
    int slave_ = -1;  // held, so the line stays up between a door's openings
    std::string slave_path_;
    mutable std::mutex mutex_;
    std::string text_;
    std::optional<Clock::time_point> first_byte_at_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// station-sim running with `arguments`; its endpoint is the first line it prints.
class StationSim {
  public:
    explicit StationSim(const std::vector<std::string>& arguments);
    ~StationSim();
    StationSim(const StationSim&) = delete;
    StationSim& operator=(const StationSim&) = delete;
    const std::string& endpoint() const { return endpoint_; }

  private:
    pid_t pid_ = -1;
    std::string endpoint_;
};

// The door started in `directory` with `console` as its standard input, output and error (its
// controlling terminal) and `environment` added to PATH, HOME and TERM.
class DoorRun {
  public:
    DoorRun(const std::filesystem::path& directory, const Pty& console,
            const std::map<std::string, std::string>& environment);
    ~DoorRun();  // kills the door if it still runs
    DoorRun(const DoorRun&) = delete;
    DoorRun& operator=(const DoorRun&) = delete;

    pid_t pid() const { return pid_; }
    // Just before the fork.
    Clock::time_point started_at() const { return started_at_; }
    // Waits for the door to end and gives its resource use; nullopt when it did not end within
    // `timeout` (it is then killed).
    std::optional<rusage> wait_exit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when the door has not ended within `grace`.
    void stop(std::chrono::milliseconds grace = 3s);

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    Clock::time_point started_at_;
};

// CPU time (user plus system, every thread) a process has used, from /proc/PID/stat.
double process_cpu_seconds(pid_t pid);
// CPU time of every thread of a process to the nanosecond, from /proc/PID/task/*/schedstat;
// nullopt where the kernel keeps no such figures.
std::optional<double> process_run_seconds(pid_t pid);
// The process's peak resident set (VmHWM of /proc/PID/status) in KiB. Not wait4's ru_maxrss:
// that also counts the benchmark's own pages, which the child held between fork and exec.
long peak_resident_kib(pid_t pid);

}  // namespace brelon::bench
