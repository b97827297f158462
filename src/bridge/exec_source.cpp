/*
 * Runs a command as a child process and feeds its output to the intake, starting it again after
 * each end. An event loop drives it: descriptor() and deadline_ms() say what to wait for,
 * on_ready() and on_deadline() act on it. One run passes from start() through reading to
 * output_ended(), then through the wait for the exit to schedule_restart(), whose deadline leads
 * back to start(). pid_ is the thread through all of it: it is set after a fork and goes back to
 * -1 once the child is reaped.
 */
#include "bridge/exec_source.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "bridge/input_source.h"

namespace brelon::bridge {

namespace {

// A run at least this long was a good one: the next end is not counted against the command.
constexpr int64_t good_run_ms = 60'000;
// How long a command that closed its output may run on before it is ended.
constexpr int64_t linger_ms = 5000;
// How long a command that was asked to end is given before it is killed.
constexpr auto ending_grace = std::chrono::seconds(2);

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

std::string status_text(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("ended by signal ") + strsignal(WTERMSIG(status));
    }
    return "ended";
}

// In the child, between fork and exec: only calls that are safe there. Every descriptor but
// the three standard ones is closed at the exec, and the signals the bridge ignores or blocks
// are the command's own again.
[[noreturn]] void run_child(char* const argv[], int input, int output, int error_pipe) {
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(argv[0], argv);
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(error_pipe, &error, sizeof error);
    ::_exit(127);
}

// Both ends close themselves, so each early return in start() leaves no descriptor open.
struct Pipe {
    platform::Descriptor read;
    platform::Descriptor write;
};

std::optional<Pipe> new_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return Pipe{platform::Descriptor(fds[0]), platform::Descriptor(fds[1])};
}

}  // namespace

// Quotes may open in the middle of a word and join what touches them: a "b c"d gives the two words
// a and b cd. Inside one kind of quote the other kind is an ordinary character.
std::optional<std::vector<std::string>> command_words(std::string_view command) {
    std::vector<std::string> words;
    std::optional<std::string> word;
    char quote = 0;
    for (const char c : command) {
        if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
            // The word exists from its opening quote on, so that '' yields an empty argument
            // instead of nothing.
            word.emplace(word.value_or(""));
        } else if (quote == 0 && (c == ' ' || c == '\t')) {
            if (word) {
                words.push_back(std::move(*word));
                word.reset();
            }
        } else {
            word = word.value_or("") + c;
        }
    }
    if (word) {
        words.push_back(std::move(*word));
    }
    if (quote != 0 || words.empty()) {
        return std::nullopt;
    }
    return words;
}

// name_ is built from words_, not from the moved parameter, and so depends on words_ being
// declared before it.
ExecSource::ExecSource(std::vector<std::string> words, Intake& intake, platform::Log& log,
                       const platform::Clock& clock)
    : words_(std::move(words)),
      name_("the command " + joined(words_)),
      log_(log),
      clock_(clock),
      sink_(intake_sink(intake)) {
    start();
}

ExecSource::~ExecSource() {
    stop_child();
}

void ExecSource::start() {
    started_ms_ = clock_.monotonic_ms();
    // Built before the fork, since allocating memory between fork and exec is not safe. The
    // pointers lead into words_, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& word : words_) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    auto output = new_pipe();
    auto exec_error = new_pipe();
    platform::Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!output || !exec_error || !input.valid()) {
        schedule_restart(std::string("could not be started: ") + std::strerror(errno));
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        run_child(argv.data(), input.get(), output->write.get(), exec_error->write.get());
    }
    if (pid < 0) {
        schedule_restart(std::string("could not be started: ") + std::strerror(errno));
        return;
    }
    pid_ = pid;
    // While the parent held this end open, the end of the command's output would not be seen.
    output->write.reset();
    exec_error->write.reset();
    int error = 0;
    // Waits for the exec. Success closes the child's end of this pipe, which is close-on-exec, and
    // nothing is read; failure delivers the child's errno. The parent's own copy must be closed by
    // now, or a successful exec would leave this read waiting.
    if (platform::read_some(exec_error->read.get(),
                            {reinterpret_cast<char*>(&error), sizeof error}) == sizeof error) {
        // pid_ still names the failed child here; on_deadline() reaps it before the next start.
        schedule_restart(std::string("could not be run: ") + std::strerror(error));
        return;
    }
    output_ = std::move(output->read);
    // A fresh reader, so that a partial line of the last run is not joined to the first one of
    // this run.
    reader_ = LineReader();
    log_.write("started " + name_ + " (process " + std::to_string(pid_) + ")");
}

int ExecSource::descriptor() const {
    return output_.valid() ? output_.get() : exit_watch_.get();
}

void ExecSource::on_ready() {
    if (output_.valid()) {
        if (reader_.read_from(output_.get(), sink_) == LineReader::State::ended) {
            output_ended();
        }
        return;
    }
    std::string status;
    if (exit_watch_.valid() && reaped(&status)) {
        exit_watch_.reset();
        linger_until_ms_.reset();
        schedule_restart("ended (" + status + ")");
    }
}

// The command mostly ends a moment after its output: its exit is waited for on a pidfd, so
// that its status is told, and a command that runs on without output is killed after a grace.
void ExecSource::output_ended() {
    // Closing the output first makes descriptor() turn to the exit watch.
    output_.reset();
    std::string status;
    if (reaped(&status)) {
        schedule_restart("ended (" + status + ")");
        return;
    }
    exit_watch_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!exit_watch_.valid()) {
        ::kill(pid_, SIGTERM);
        schedule_restart("closed its output");
        return;
    }
    linger_until_ms_ = clock_.monotonic_ms() + linger_ms;
}

// Does not block. A waitpid error also counts as no child left, and then `status` stays as it was.
bool ExecSource::reaped(std::string* status) {
    if (pid_ < 0) {
        return true;
    }
    int wait_status = 0;
    const pid_t found = ::waitpid(pid_, &wait_status, WNOHANG);
    if (found == 0) {
        return false;
    }
    if (found == pid_ && status != nullptr) {
        *status = status_text(wait_status);
    }
    // The number may be given to another process once the child is reaped, so it must not be
    // signalled again.
    pid_ = -1;
    return true;
}

void ExecSource::schedule_restart(const std::string& what_happened) {
    const int64_t now = clock_.monotonic_ms();
    if (now - started_ms_ >= good_run_ms) {
        failures_ = 0;
    }
    // The delay is chosen by the failures before this one: three short runs in a row ask for 0, 1
    // and 2, and a run of 75 s brings the next request back to 0.
    const int64_t delay = retry_delay_ms(failures_++);
    restart_ms_ = now + delay;
    log_.write(name_ + " " + what_happened + "; it is started again in " +
               std::to_string(delay / 1000) + " s");
}

std::optional<int64_t> ExecSource::deadline_ms() const {
    return restart_ms_;
}

void ExecSource::on_deadline() {
    if (!restart_ms_ || clock_.monotonic_ms() < *restart_ms_) {
        return;
    }
    restart_ms_.reset();
    // The last command may still be running, as when no exit watch could be opened. It is killed
    // and waited for, so that two copies do not run at once.
    if (!reaped(nullptr)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    start();
}

void ExecSource::stop_child() {
    // Needed before the signals: kill with -1 would reach every process the bridge may signal.
    if (pid_ < 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + ending_grace;
    // Polls every 10 ms and so holds up the calling thread, for about two seconds at most while
    // the command ignores SIGTERM.
    while (!reaped(nullptr) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ >= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace brelon::bridge
