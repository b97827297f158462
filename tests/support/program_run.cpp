#include "support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brelon::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brelon-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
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
    };
    for (const auto& [name, value] : options.environment) {
        env[name] = value;
    }
    for (const auto& [name, value] : env) {
        env_strings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = {options.program};
    arg_strings.insert(arg_strings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : arg_strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::string directory = options.directory.string();
    const std::optional<unsigned> user = options.user;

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
        if (slave > 2) {
            ::close(slave);
        }
        // Nothing of the test process may leak in: a pty master held by the program would
        // keep its own line from ever hanging up.
        ::close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (user && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) {
            ::_exit(126);
        }
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    reader_ = std::make_unique<BackgroundReader>(master_);
}

ProgramRun::~ProgramRun() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    reader_.reset();
    if (master_ >= 0) {
        ::close(master_);
    }
}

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
            if (::poll(&p, 1, 10) <= 0) {
                continue;
            }
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                text_.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(10));  // the other side is gone
            }
        }
    });
}

BackgroundReader::~BackgroundReader() {
    stop();
}

void BackgroundReader::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string BackgroundReader::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::size_t BackgroundReader::count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::size_t found = 0;
    for (std::size_t at = text_.find(text); at != std::string::npos;
         at = text_.find(text, at + text.size())) {
        ++found;
    }
    return found;
}

namespace {

// Polls `done` every few milliseconds until it holds or the time runs out.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

bool ProgramRun::running() {
    if (exited_) {
        return false;
    }
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) {
            status_ = WEXITSTATUS(status);
        }
        return false;
    }
    return true;
}

bool ProgramRun::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_for_count(text, 1, timeout);
}

bool ProgramRun::wait_for_count(std::string_view text, std::size_t count,
                                std::chrono::milliseconds timeout) {
    auto seen = [&] { return reader_->count(text) >= count; };
    wait_until(
        [&] {
            if (seen()) {
                return true;
            }
            if (!running()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its last output
                return true;
            }
            return false;
        },
        timeout);
    return seen();
}

std::optional<int> ProgramRun::wait_exit(std::chrono::milliseconds timeout) {
    if (!wait_until([&] { return !running(); }, timeout)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the reader take the rest
    return status_;
}

void ProgramRun::signal(int number) {
    ::kill(pid_, number);
}

termios ProgramRun::modes() const {
    termios now{};
    ::tcgetattr(master_, &now);
    return now;
}

// ---- libvterm screen ----

struct Screen::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows = 0;
    int columns = 0;
};

Screen::Screen(int rows, int columns) : impl_(new Impl) {
    impl_->rows = rows;
    impl_->columns = columns;
    impl_->vt = vterm_new(rows, columns);
    vterm_set_utf8(impl_->vt, 1);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_reset(impl_->screen, 1);
}

Screen::~Screen() {
    vterm_free(impl_->vt);
    delete impl_;
}

void Screen::feed(std::string_view bytes) {
    vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

void Screen::feed_cp437(std::string_view bytes) {
    std::string translated;
    for (char c : bytes) {
        if (c == '\f') {
            translated += "\x1b[2J\x1b[H";
        } else {
            translated += c;
        }
    }
    feed(cp437_to_utf8(translated));
}

namespace {

int palette_index(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return colour.indexed.idx;
    }
    return -2;
}

std::string utf8_of(uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

}  // namespace

Cell Screen::cell(int row, int column) const {
    VTermScreenCell c{};
    VTermPos pos{row - 1, column - 1};
    Cell out;
    if (!vterm_screen_get_cell(impl_->screen, pos, &c)) {
        out.text = " ";
        return out;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
        out.text += utf8_of(c.chars[i]);
    }
    if (out.text.empty()) {
        out.text = " ";
    }
    out.foreground = palette_index(c.fg, true);
    out.background = palette_index(c.bg, false);
    out.bold = c.attrs.bold;
    return out;
}

std::string Screen::text(int row, int column, int width) const {
    std::string out;
    for (int col = column; col < column + width && col <= impl_->columns; ++col) {
        out += cell(row, col).text;
    }
    return out;
}

std::string Screen::row_text(int row) const {
    std::string out = text(row, 1, impl_->columns);
    std::size_t end = out.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

std::pair<int, int> Screen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

std::vector<std::string> Screen::rows() const {
    std::vector<std::string> out;
    for (int row = 1; row <= impl_->rows; ++row) {
        out.push_back(row_text(row));
    }
    return out;
}

std::string Screen::dump() const {
    std::ostringstream out;
    for (int row = 1; row <= impl_->rows; ++row) {
        out << (row < 10 ? " " : "") << row << "|" << row_text(row) << "\n";
    }
    return out.str();
}

std::string cp437_to_utf8(std::string_view bytes) {
    iconv_t convert = iconv_open("UTF-8", "CP437");
    std::string out;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 128 || convert == reinterpret_cast<iconv_t>(-1)) {
            out += c;
            continue;
        }
        char in[1] = {c};
        char buffer[8];
        char* in_at = in;
        char* out_at = buffer;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof buffer;
        iconv(convert, &in_at, &in_left, &out_at, &out_left);
        out.append(buffer, out_at);
    }
    if (convert != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(convert);
    }
    return out;
}

}  // namespace brelon::testing

namespace brelon::testing {

CallerLine::CallerLine() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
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
    while (!keys.empty() && master_ >= 0) {
        ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n > 0) {
            keys.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

bool CallerLine::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_for_count(text, 1, timeout);
}

bool CallerLine::wait_for_count(std::string_view text, std::size_t count,
                                std::chrono::milliseconds timeout) {
    if (!reader_) {
        return false;
    }
    return wait_until([&] { return reader_->count(text) >= count; }, timeout);
}

void CallerLine::hang_up() {
    if (master_ >= 0) {
        reader_->stop();
        received_ = reader_->text();
        reader_.reset();
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace brelon::testing
