// station-sim: serves one weather station, on a new pty (its slave path is the first line
// printed) or on a loopback TCP port, for any number of sessions one after another.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

#include "platform/command_line.h"
#include "platform/descriptor.h"
#include "station_protocol/lines.h"
#include "station_protocol/paced_line.h"
#include "station_protocol/served_endpoints.h"
#include "station_sim.h"

namespace brelon::station_sim {

namespace {

using SteadyClock = station_protocol::PacedLine::Clock;

// A command longer than this is cut: the station's input buffer is not endless either.
constexpr station_protocol::CommandBound command_bound{4096, station_protocol::Overlong::cut};

// What serving a line came to: its other side closed, or the station is to vanish.
enum class Served { line_closed, vanish };

// Serves one line at a time and may be used for many sessions in turn. The command count and the
// endless stall belong to the object and carry over to the next session, while the pacing and a
// half-gathered command start afresh in each call of serve.
class Station {
  public:
    // The options and replies are held by reference and must outlive the station. A negative
    // log_fd or wire_fd means that no such record is kept.
    Station(const Options& options, const ReplyTable& replies, int log_fd, int wire_fd)
        : options_(options), replies_(replies), log_fd_(log_fd), wire_fd_(wire_fd) {}

    // Serves the line on `fd` until its other side closes (TCP), for ever (pty), or until
    // --exit-after has been reached.
    Served serve(int fd) {
        station_protocol::PacedLine line(fd, options_.baud);
        station_protocol::CommandLines commands(command_bound);
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Waits without a time limit; a failed poll, such as one interrupted by a signal, is
            // simply tried again.
            if (::poll(&p, 1, -1) < 0) {
                continue;
            }
            ssize_t n = platform::read_some(fd, buffer);
            if (n == 0) {
                return Served::line_closed;
            }
            if (n < 0) {
                // Neither error ends the session, while other read errors count as a closed line.
                // The short sleep keeps the loop from spinning when poll reports the line at once
                // but there is nothing to read.
                if (errno == EAGAIN || errno == EIO) {
                    // A pty master reads EIO while no slave is open; we hold one, but wait.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                return Served::line_closed;
            }
            // Recorded before the commands are gathered, so the file also holds line ends,
            // unfinished commands and the part of an overlong command that is cut.
            if (wire_fd_ >= 0) {
                platform::write_fully(wire_fd_, std::string_view(buffer, n), -1);
            }
            // One clock reading serves the whole read, and the paced line turns it into an arrival
            // time for each byte. The time of the byte that completes a command is the one its
            // latency is counted from.
            const auto now = SteadyClock::now();
            for (ssize_t i = 0; i < n; ++i) {
                const auto at = line.arrived(now);
                if (commands.take(buffer[i]) != station_protocol::Gathered::command) {
                    continue;
                }
                // Answering happens inside the byte loop, so commands that came in one read are
                // answered in order, each after the one before it is done.
                const bool sent = answer(line, commands.command(), at);
                // Tested before the result of sending, so reaching the limit makes the station
                // vanish even if the other side has just gone. With a limit of 3, the third
                // command still gets its answer first.
                if (options_.exit_after && commands_ >= *options_.exit_after) {
                    return Served::vanish;
                }
                if (!sent) {
                    return Served::line_closed;
                }
            }
        }
    }

  private:
    // Returns false only when the line can no longer be sent to, or when a trickle has ended that
    // way. A command left unanswered on purpose returns true, so the session goes on.
    bool answer(station_protocol::PacedLine& line, const std::string& command,
                SteadyClock::time_point at) {
        // Logging and counting come before the test for silence, so ignored commands also appear
        // in the log and count towards --stall-after and --exit-after.
        if (log_fd_ >= 0) {
            platform::write_fully(log_fd_, command + "\n", -1);
        }
        ++commands_;
        if (options_.silent || fallen_silent_ || options_.ignored.contains(command)) {
            return true;
        }
        // The latency runs from the command's arrival, not from now. With 200 ms and an earlier
        // answer that kept the station busy for 150 ms of them, only 50 ms are left to wait; a
        // time already past means no wait.
        std::this_thread::sleep_until(at + std::chrono::milliseconds(options_.latency_ms));
        if (options_.trickle_ms) {
            // Only a failed send ends this loop, so no later command is answered and the other
            // answer options have no effect.
            while (line.send("7")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(*options_.trickle_ms));
            }
            return false;
        }
        const std::string_view ending =
            station_protocol::ending_text(options_.cr_only ? station_protocol::LineEnding::cr
                                                           : station_protocol::LineEnding::cr_lf);
        std::string reply = replies_.reply(command);
        // Kept apart from the reply so that a stall halves the reply alone. A reply of 12 with the
        // second line ok goes out in one send as 12, the ending, ok and the ending again.
        std::string rest = std::string(ending);
        if (options_.second_line) {
            rest += *options_.second_line;
            rest += ending;
        }
        // The count already includes this command, so --stall-after 2 stalls on the third and 0 on
        // the first.
        if (options_.stall_after && commands_ == *options_.stall_after + 1) {
            // Falls silent in the middle of the line.
            const std::size_t half = reply.size() / 2;
            // An odd length puts the smaller part first: of 5 characters, 2 are sent here and 3
            // are held back.
            if (!line.send(std::string_view(reply).substr(0, half))) {
                return false;
            }
            // Without a length the silence is for good. Returning true keeps the line open and its
            // commands read and logged, and the flag also silences later sessions.
            if (!options_.stall_ms) {
                fallen_silent_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(*options_.stall_ms));
            // Drops what was already sent, so the common send below carries just the remaining
            // half and the endings.
            reply.erase(0, half);
        }
        return line.send(reply + rest);
    }

    const Options& options_;
    const ReplyTable& replies_;
    int log_fd_;
    int wire_fd_;
    int commands_ = 0;            // commands received so far, in every session
    bool fallen_silent_ = false;  // a stall without end has begun
};

int serve_pty(Station& station) {
    std::string failure;
    std::optional<station_protocol::ServedPty> pty = station_protocol::open_served_pty(failure);
    if (!pty) {
        std::fprintf(stderr, "station-sim: %s\n", failure.c_str());
        return 1;
    }
    std::printf("%s\n", pty->slave_path.c_str());
    // Into a pipe, stdout is buffered in full, and serving may never return. Without the flush, a
    // program waiting for the path might never see it.
    std::fflush(stdout);
    // Either outcome ends the program with status 0, so the result is not looked at.
    station.serve(pty->master.get());
    return 0;
}

// Connections are served one after another; a second client waits in the listen queue until the
// first session is over.
int serve_tcp(Station& station, int port) {
    std::string failure;
    std::optional<station_protocol::Listener> listener =
        station_protocol::listen_tcp("127.0.0.1", port, 4, false, failure);
    if (!listener) {
        std::fprintf(stderr, "station-sim: cannot listen on port %d: %s\n", port, failure.c_str());
        return 1;
    }
    // Prints the listener's own endpoint rather than the port asked for, since port 0 leaves the
    // choice to the system.
    std::printf("%s\n", listener->endpoint.c_str());
    std::fflush(stdout);
    for (;;) {
        platform::Descriptor connection(
            ::accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            continue;
        }
        // Without this, TCP may hold small writes back to join them, which would blur the pacing,
        // the trickle and the half answer of a stall.
        const int on = 1;
        ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A closed line only leads to the next accept; reaching --exit-after is what leaves the
        // loop.
        if (station.serve(connection.get()) == Served::vanish) {
            return 0;
        }
    }
}

// The options that take a number, with its least and greatest value.
struct NumberOption {
    std::string_view name;
    long minimum;
    // Without a value the limit is the greatest int, which take_option puts in.
    std::optional<long> maximum;
    void (*set)(Options&, int);
};

// The least values follow from the use: a rate of 0 bits a second could carry nothing, a trickle
// of 0 ms would send without pause, and --exit-after is tested only after a command. The lambdas
// capture nothing, so they fit plain function pointers.
constexpr NumberOption number_options[] = {
    {"--listen", 0, 65535, [](Options& o, int n) { o.listen_port = n; }},
    {"--baud", 1, std::nullopt, [](Options& o, int n) { o.baud = n; }},
    {"--latency", 0, std::nullopt, [](Options& o, int n) { o.latency_ms = n; }},
    {"--stall-after", 0, std::nullopt, [](Options& o, int n) { o.stall_after = n; }},
    {"--stall-ms", 0, std::nullopt, [](Options& o, int n) { o.stall_ms = n; }},
    {"--exit-after", 1, std::nullopt, [](Options& o, int n) { o.exit_after = n; }},
    {"--trickle-ms", 1, std::nullopt, [](Options& o, int n) { o.trickle_ms = n; }},
};

struct TextOption {
    std::string_view name;
    void (*set)(Options&, std::string_view);
};

// --ignore adds to a set and so can be repeated; with the others the last value given wins. The
// second line has its escapes resolved here, once, not at each answer.
constexpr TextOption text_options[] = {
    {"--ignore", [](Options& o, std::string_view t) { o.ignored.emplace(t); }},
    {"--second-line", [](Options& o, std::string_view t) { o.second_line = unescape(t); }},
    {"--replies", [](Options& o, std::string_view t) { o.replies_file = t; }},
    {"--log", [](Options& o, std::string_view t) { o.log_file = t; }},
    {"--wire", [](Options& o, std::string_view t) { o.wire_file = t; }},
};

struct FlagOption {
    std::string_view name;
    void (*set)(Options&);
};

constexpr FlagOption flag_options[] = {
    {"--cr", [](Options& o) { o.cr_only = true; }},
    {"--silent", [](Options& o) { o.silent = true; }},
    {"--help", [](Options& o) { o.action = Options::Action::show_help; }},
    {"-h", [](Options& o) { o.action = Options::Action::show_help; }},
    {"--version", [](Options& o) { o.action = Options::Action::show_version; }},
};

template <typename Table>
const auto* find_option(const Table& table, std::string_view name) {
    // The table comes in as a reference to an array, which keeps its length for begin and end. The
    // result points into that table, or is null when no name matches exactly.
    const auto* found = std::find_if(std::begin(table), std::end(table),
                                     [&](const auto& option) { return option.name == name; });
    return found == std::end(table) ? nullptr : found;
}

// Takes the option at argv[i], and its value after it; the reason when it cannot be used.
std::optional<std::string> take_option(Options& options, int argc, char** argv, int& i) {
    const std::string_view name = argv[i];
    // Flags are tried first because they take no value, so i stays where it is and the next
    // argument is read as an option.
    if (const FlagOption* flag = find_option(flag_options, name)) {
        flag->set(options);
        return std::nullopt;
    }
    const NumberOption* number = find_option(number_options, name);
    const TextOption* text = find_option(text_options, name);
    if (!number && !text) {
        return platform::unknown_option(name);
    }
    if (i + 1 == argc) {
        return platform::option_needs_value(name);
    }
    // The next argument is the value whatever it looks like: --log --silent writes to a file named
    // --silent. Moving i here keeps the caller's loop from reading it again.
    const std::string_view value = argv[++i];
    if (text) {
        text->set(options, value);
        return std::nullopt;
    }
    // Capping at the greatest int is what lets the cast below keep the value. The refusal gets the
    // option's own maximum instead, which may be absent.
    const auto taken = platform::whole_number_within(
        value, number->minimum, number->maximum.value_or(std::numeric_limits<int>::max()));
    if (!taken) {
        return platform::bad_number(name, value, number->minimum, number->maximum);
    }
    number->set(options, static_cast<int>(*taken));
    return std::nullopt;
}

}  // namespace

// The view covers a string literal and so ends in a zero byte, which main relies on when it hands
// data() to fputs.
std::string_view usage() {
    return "usage: station-sim [--listen PORT] [--replies FILE] [--cr] [--baud N]\n"
           "                   [--latency MS] [--silent] [--log FILE] [--wire FILE]\n"
           "                   [--ignore CMD]... [--stall-after N [--stall-ms MS]]\n"
           "                   [--exit-after N] [--second-line TEXT] [--trickle-ms MS]\n"
           "       station-sim --help | -h | --version\n"
           "  Serves a weather station on a new pty (its path is printed first) or on\n"
           "  127.0.0.1:PORT (tcp:127.0.0.1:PORT is printed first; 0 picks a free port).\n"
           "  --replies FILE  COMMAND<TAB>REPLY lines (\\r \\n \\t \\\\ \\xHH escapes)\n"
           "  --cr            end replies with CR alone (default CR LF)\n"
           "  --baud N        carry bytes at N bits per second, 10 bits a byte\n"
           "  --latency MS    wait MS milliseconds before each answer\n"
           "  --silent        never answer\n"
           "  --log FILE      write every command received to FILE, one a line\n"
           "  --wire FILE     write every byte received to FILE, as it came\n"
           "  --ignore CMD    never answer CMD (case counts); may be given many times\n"
           "  --stall-after N answer N commands, then send only the first half of the next\n"
           "                  answer and fall silent: nothing more is answered\n"
           "  --stall-ms MS   with --stall-after: the silence lasts MS milliseconds, then\n"
           "                  the rest of that answer follows and answers go on as usual\n"
           "  --exit-after N  vanish after the Nth command: the pty or the connection and\n"
           "                  the listener close and station-sim exits with status 0\n"
           "  --second-line TEXT  send the line TEXT after every answer, in the same write\n"
           "                  (the --replies escapes apply)\n"
           "  --trickle-ms MS answer the first command with one byte every MS milliseconds,\n"
           "                  for ever, never ending the line\n"
           "  --help, -h      show this text\n"
           "  --version       show the version\n"
           "  --              end of the options (station-sim takes no arguments)\n"
           "  Commands are counted from 1 across sessions, ignored ones included.\n";
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options options;
    bool options_ended = false;
    // Stops as soon as help or the version is asked for, so later arguments are not checked:
    // --help --bogus shows the help.
    for (int i = 1; i < argc && options.action == Options::Action::run; ++i) {
        const std::string_view argument = argv[i];
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // After the first -- nothing more is accepted, not even a second one. A lone - counts as
        // an argument, not as an option.
        if (options_ended || !argument.starts_with('-') || argument == "-") {
            error = platform::unexpected_argument(argument);
            return std::nullopt;
        }
        if (std::optional<std::string> why = take_option(options, argc, argv, i)) {
            error = *why;
            return std::nullopt;
        }
    }
    // Can only be judged once the options are all read, since --stall-ms may come before
    // --stall-after.
    if (options.action == Options::Action::run && options.stall_ms && !options.stall_after) {
        error = "--stall-ms: needs --stall-after";
        return std::nullopt;
    }
    return options;
}

}  // namespace brelon::station_sim

int main(int argc, char** argv) {
    using namespace brelon::station_sim;
    // Sending to a side that has closed must come back as an error. By default the signal would
    // end the program, and answer could not report a lost line.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    std::optional<Options> options = parse_options(argc, argv, error);
    if (!options) {
        std::fputs(brelon::platform::command_line_refusal("station-sim", error).c_str(), stderr);
        return brelon::platform::command_line_refused;
    }
    if (options->action == Options::Action::show_help) {
        std::fputs(usage().data(), stdout);
        return 0;
    }
    if (options->action == Options::Action::show_version) {
        std::puts("station-sim " BRELON_VERSION);
        return 0;
    }
    ReplyTable replies;
    if (!options->replies_file.empty() && !replies.load(options->replies_file, error)) {
        std::fprintf(stderr, "station-sim: %s\n", error.c_str());
        return 2;
    }
    brelon::platform::Descriptor log;
    brelon::platform::Descriptor wire;
    // The pairs hold pointers, so reset opens the descriptors declared above and not copies. A
    // record that was not asked for keeps its empty descriptor.
    for (auto [name, fd] : {std::pair{&options->log_file, &log}, {&options->wire_file, &wire}}) {
        if (name->empty()) {
            continue;
        }
        // Truncating makes each run start with an empty record.
        fd->reset(::open(name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd->valid()) {
            std::fprintf(stderr, "station-sim: cannot write %s: %s\n", name->c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    Station station(*options, replies, log.get(), wire.get());
    // Tests whether a port was given, not its value, so --listen 0 still serves TCP.
    return options->listen_port ? serve_tcp(station, *options->listen_port) : serve_pty(station);
}
