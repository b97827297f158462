/*
 * Runs programs on pseudo-terminals and gathers what they write, with helpers for scratch
 * directories, loopback ports and facts from /proc. A BackgroundReader thread empties a pty master
 * into a buffer under a mutex and notes when its reads took place; the waits of ProgramRun and
 * CallerLine poll that buffer. The reader borrows the master, so it has to be stopped before the
 * descriptor is closed. A child can be reaped only once, which is why ProgramRun remembers that it
 * has exited.
 */
#include "support/program_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brelon::testing {

// The search resumes behind the whole match, so "aa" counts once in "aaa" and twice in "aaaa".
// `text` must not be empty, because its length is what moves the search on.
std::size_t occurrences(std::string_view in, std::string_view text) {
    std::size_t found = 0;
    for (std::size_t at = in.find(text); at != std::string::npos;
         at = in.find(text, at + text.size())) {
        ++found;
    }
    return found;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelon-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken the owner's permissions from the directory, and remove_all could not
    // empty it without them. Errors are dropped because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view contents) const {
    std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // sin_port stays 0, which asks the kernel to choose an unused port; getsockname tells which
    // one it was.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Joins two views of the kernel: /proc/net/tcp gives the inodes of the sockets at the address, and
// the links in /proc/PID/fd name the sockets the process holds. If that directory cannot be
// opened, the answer is false.
bool holds_loopback_socket(pid_t pid, int port, bool listening) {
    constexpr std::string_view listen_state = "0A";
    char wanted[32];
    // The table shows the address as a hexadecimal number in the byte order of a little-endian
    // machine, then the port in four digits: port 1883 gives 0100007F:075B.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    std::vector<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // sl local rem st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // With `listening` false this takes sockets in any state but listening, so a server's
        // listener is not mistaken for a connection.
        if (local == wanted && (state == listen_state) == listening) {
            inodes.push_back("socket:[" + inode + "]");
        }
    }
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A descriptor may be closed between the listing and the reading of its link; that entry
        // is passed over.
        if (!error && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) {
            return true;
        }
    }
    return false;
}

// SOCK_CLOEXEC keeps an executed program from inheriting the socket and holding the port after
// this object has gone.
RefusingPort::RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // No SO_REUSEADDR: a listener of another program cannot share the port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, any, sizeof address) != 0 || ::getsockname(fd_, any, &length) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

// The last line is terminated too: "A" and "B" become A CR LF B CR LF. Ctrl-Z, the DOS end-of-file
// mark, follows the last line end.
std::string dos_text(const std::vector<std::string>& lines, bool ctrl_z_at_end) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    if (ctrl_z_at_end) {
        text += '\x1a';
    }
    return text;
}

// Strings and arrays are built before the fork. In the child only the forking thread exists, so a
// lock that another thread held at that moment, the allocator's for example, would never be
// released.
ProgramRun::ProgramRun(const RunOptions& options) {
    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.columns;
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::tcgetattr(slave, &modes_before_);
    std::vector<std::string> env_strings;
    std::map<std::string, std::string> env = {
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", "/tmp"},
        {"TERM", "xterm"},
        {"BRELON_LOG", "none"},
    };
    // Options replace a default of the same name as well as adding to the set: a TERM given here
    // wins over xterm. Nothing else of the test's environment is passed on.
    for (const auto& [name, value] : options.environment) {
        env[name] = value;
    }
    for (const auto& [name, value] : env) {
        env_strings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // The pointers lead into env_strings, which must not grow or change from here until execve;
    // the same holds for arg_strings.
    for (std::string& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    // execve does not search PATH, so the program must be given as a path; a relative one is
    // resolved after the change of directory.
    std::vector<std::string> arg_strings = {options.program};
    arg_strings.insert(arg_strings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : arg_strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::string directory = options.directory.string();
    const std::optional<unsigned> user = options.user;
    // -1 means that nothing is inherited. Numbers up to 2 are treated alike, since the terminal
    // takes those places.
    const int kept = options.inherited_descriptor.value_or(-1);

    started_at_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child must lead a new session before TIOCSCTTY can make the slave its controlling
    // terminal. Only then do Ctrl-C typed on the master and the closing of the master reach it as
    // signals.
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // A slave that already has number 0, 1 or 2 is itself a standard stream and has to stay
        // open.
        if (slave > 2) {
            ::close(slave);
        }
        // Nothing of the test process may leak in: a pty master held by the program would
        // keep its own line from ever hanging up.
        if (kept > 2) {
            ::close_range(3, static_cast<unsigned>(kept) - 1, 0);
            ::close_range(static_cast<unsigned>(kept) + 1, ~0U, 0);
            ::fcntl(kept, F_SETFD, 0);
        } else {
            ::close_range(3, ~0U, 0);
        }
        // The signal mask survives execve: what the test's thread blocks would stay blocked in the
        // program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The groups change first, because after setuid the process no longer has the right to
        // change them.
        if (user && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
            ::_exit(126);
        }
        // Status 126 means that the preparation failed, 127 that execve did.
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    // With the test's own slave closed, the reader can notice when the last program has let go of
    // the line. Without O_NONBLOCK, a full terminal queue would block the write in type.
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    reader_ = std::make_unique<BackgroundReader>(master_);
}

ProgramRun::~ProgramRun() {
    // running() also reaps a child that has ended, so the signal goes only to a process that is
    // still this object's child.
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The thread must end before the close, or it could read from another file that has been given
    // the same number.
    reader_.reset();
    if (master_ >= 0) {
        ::close(master_);
    }
}

// A write may take only part of the keys, so the rest is offered again, at once when the queue is
// full. On other errors, such as a line that has gone, the remaining keys are dropped without a
// report.
void ProgramRun::type(std::string_view keys) {
    while (!keys.empty()) {
        ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n > 0) {
            keys.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

BackgroundReader::BackgroundReader(int fd) : fd_(fd) {
    thread_ = std::thread([this] {
        char buffer[4096];
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // The 10 ms limit lets the thread notice stopping_ on a silent line, and so bounds how
            // long stop() waits.
            if (::poll(&p, 1, 10) <= 0) {
                continue;
            }
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<std::size_t>(n));
                // The sizes only grow: reads of 5 and 3 bytes leave entries 5 and 8. The binary
                // search in seen_at depends on that order.
                reads_.emplace_back(text_.size(), std::chrono::steady_clock::now());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // The thread goes on, because a slave can be opened again and more may arrive, but
                // the flag stays set. The pause prevents a busy loop while poll keeps returning at
                // once.
                other_side_gone_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
}

BackgroundReader::~BackgroundReader() {
    stop();
}

void BackgroundReader::stop() {
    stopping_ = true;
    // A second stop() finds nothing to join, so the destructor may follow an explicit call.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string BackgroundReader::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::optional<std::chrono::steady_clock::time_point> BackgroundReader::first_byte_at() const {
    std::lock_guard lock(mutex_);
    if (reads_.empty()) {
        return std::nullopt;
    }
    return reads_.front().second;
}

std::optional<std::chrono::steady_clock::time_point> BackgroundReader::seen_at(
    std::string_view text) const {
    std::lock_guard lock(mutex_);
    const std::size_t at = text_.find(text);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // Finds the first read that reached the end of the match. With entries 5 and 8, a two-byte
    // text found at 4 ends at 6 and gets the time of the second read. The last entry equals the
    // buffer's size, so there is always a result.
    const auto read =
        std::lower_bound(reads_.begin(), reads_.end(), at + text.size(),
                         [](const auto& r, std::size_t end) { return r.first < end; });
    return read->second;
}

std::size_t BackgroundReader::count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return occurrences(text_, text);
}

bool ProgramRun::running() {
    if (exited_) {
        return false;
    }
    int status = 0;
    // WNOHANG asks without waiting. Once this returns the pid, the number may be given to another
    // process, so exited_ prevents a second question.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exited_ = true;
        // After death by a signal status_ stays empty, which wait_exit passes on as nullopt.
        if (WIFEXITED(status)) {
            status_ = WEXITSTATUS(status);
        }
        return false;
    }
    return true;
}

void ProgramRun::drain() {
    // Bounded for a descendant that left the program's session and keeps the slave open: its
    // output is not the program's.
    constexpr std::chrono::milliseconds outlived_bound = 10s;
    eventually([&] { return reader_->other_side_gone(); }, outlived_bound);
}

bool ProgramRun::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_for_count(text, 1, timeout);
}

bool ProgramRun::wait_for_count(std::string_view text, std::size_t count,
                                std::chrono::milliseconds timeout) {
    auto seen = [&] { return reader_->count(text) >= count; };
    // The end of the program ends the wait too, but its last output may still be in the pty, so
    // drain() comes before the final count. That count decides the result, and draining may exceed
    // `timeout`.
    eventually(
        [&] {
            if (seen()) {
                return true;
            }
            if (!running()) {
                drain();
                return true;
            }
            return false;
        },
        timeout);
    return seen();
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
    if (!eventually([&] { return !running(); }, timeout)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The child is reaped here, so the destructor must not kill or wait for it again.
        exited_ = true;
        return std::nullopt;
    }
    // After this, output() also holds what the program wrote just before it ended.
    drain();
    return status_;
}

void ProgramRun::signal(int number) {
    ::kill(pid_, number);
}

std::optional<long> ProgramRun::peak_resident_kib() const {
    try {
        // The qualifier selects the free function; the bare name would find this member.
        return testing::peak_resident_kib(pid_);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the program has ended
    }
}

termios ProgramRun::modes() const {
    // On Linux, asking the master gives the modes of the slave, so the test's closed slave is not
    // needed.
    termios now{};
    ::tcgetattr(master_, &now);
    return now;
}

// ---- libvterm screen ----

CallerLine::CallerLine() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Without raw mode the terminal layer would echo the caller's keys and translate line ends,
    // which a serial line does not do.
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    device_ = ::ttyname(slave_);
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    reader_ = std::make_unique<BackgroundReader>(master_);
}

CallerLine::~CallerLine() {
    hang_up();
    if (slave_ >= 0) {
        ::close(slave_);
    }
}

void CallerLine::type(std::string_view keys) {
    // After a hang-up master_ is -1 and the keys are dropped.
    while (!keys.empty() && master_ >= 0) {
        ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n > 0) {
            keys.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

std::size_t CallerLine::count(std::string_view text) const {
    if (reader_) {
        return reader_->count(text);
    }
    return occurrences(received_, text);
}

bool CallerLine::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_for_count(text, 1, timeout);
}

bool CallerLine::wait_for_count(std::string_view text, std::size_t count,
                                std::chrono::milliseconds timeout) {
    // After a hang-up this is false at once, even for text that had arrived before; count() still
    // finds that text.
    if (!reader_) {
        return false;
    }
    return eventually([&] { return reader_->count(text) >= count; }, timeout);
}

void CallerLine::hang_up() {
    // The thread is joined before its text is copied, so nothing can be added after the copy, and
    // the master is closed last. The -1 turns a second call, such as the destructor's, into a
    // no-op.
    if (master_ >= 0) {
        reader_->stop();
        received_ = reader_->text();
        reader_.reset();
        ::close(master_);
        master_ = -1;
    }
}

long peak_resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:")) {
            // Behind the six characters of the label, stol skips the blanks and stops at the unit:
            // "VmHWM:  5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    // This is reached when the process has gone, and also for one that has ended but is not yet
    // reaped, whose status lacks the entry.
    throw std::runtime_error("no VmHWM for process " + std::to_string(pid));
}

}  // namespace brelon::testing
