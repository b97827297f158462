#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brelon::bench {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, std::string_view contents) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + (path_ / name).string());
    }
}

std::string dos_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text + '\x1a';
}

Pty::Pty(bool raw, unsigned short rows, unsigned short columns) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    if (raw) {
        termios modes{};
        ::tcgetattr(slave_, &modes);
        ::cfmakeraw(&modes);
        ::tcsetattr(slave_, TCSANOW, &modes);
    }
    slave_path_ = ::ttyname(slave_);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] {
        char buffer[4096];
        while (!stopping_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) {
                continue;
            }
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                const Clock::time_point now = Clock::now();
                std::lock_guard lock(mutex_);
                if (!first_byte_at_) {
                    first_byte_at_ = now;
                }
                text_.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::this_thread::sleep_for(10ms);  // no slave open: poll answers POLLHUP at once
            }
        }
    });
}

Pty::~Pty() {
    stopping_ = true;
    reader_.join();
    ::close(slave_);
    ::close(master_);
}

void Pty::type(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n > 0) {
            keys.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            throw std::runtime_error("cannot type on a pty");
        }
    }
}

std::size_t Pty::count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::size_t found = 0;
    for (std::size_t at = text_.find(text); at != std::string::npos;
         at = text_.find(text, at + text.size())) {
        ++found;
    }
    return found;
}

bool Pty::wait_for(std::string_view text, std::chrono::milliseconds timeout,
                   std::size_t times) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (count(text) < times) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::optional<Clock::time_point> Pty::first_byte_at() const {
    std::lock_guard lock(mutex_);
    return first_byte_at_;
}

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

StationSim::StationSim(const std::vector<std::string>& arguments) {
    std::vector<std::string> argument_strings{STATION_SIM_BIN};
    argument_strings.insert(argument_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argument_strings);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(STATION_SIM_BIN, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        endpoint_ += c;
    }
    ::close(out[0]);
    if (endpoint_.empty()) {
        throw std::runtime_error("station-sim printed no endpoint");
    }
}

StationSim::~StationSim() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

DoorRun::DoorRun(const std::filesystem::path& directory, const Pty& console,
                 const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> env = {
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", "/tmp"},
        {"TERM", "xterm"},
    };
    for (const auto& [name, value] : environment) {
        env[name] = value;
    }
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) {
        env_strings.push_back(name + "=" + value);
    }
    std::vector<char*> envp = pointers(env_strings);
    std::vector<std::string> argument_strings{BRELON_BIN};
    std::vector<char*> argv = pointers(argument_strings);
    const std::string where = directory.string();
    const int slave = console.slave();

    started_at_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close_range(3, ~0U, 0);  // a pty master held by the door would keep its line up
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(where.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(BRELON_BIN, argv.data(), envp.data());
        ::_exit(127);
    }
}

DoorRun::~DoorRun() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<rusage> DoorRun::wait_exit(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        rusage usage{};
        int status = 0;
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            ended_ = true;
            return usage;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ended_ = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

void DoorRun::stop(std::chrono::milliseconds grace) {
    if (!ended_) {
        ::kill(pid_, SIGTERM);
        wait_exit(grace);
    }
}

double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        throw std::runtime_error("no /proc stat for process " + std::to_string(pid));
    }
    // After the name: state is field 3, utime and stime are fields 14 and 15.
    std::istringstream fields(line.substr(name_end + 2));
    std::string field;
    for (int number = 3; number < 14; ++number) {
        fields >> field;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<double> process_run_seconds(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    unsigned long long total_ns = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long on_cpu_ns = 0;
        if (!(in >> on_cpu_ns)) {
            return std::nullopt;
        }
        total_ns += on_cpu_ns;
    }
    if (error) {
        return std::nullopt;
    }
    return static_cast<double>(total_ns) / 1e9;
}

long peak_resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

}  // namespace brelon::bench
