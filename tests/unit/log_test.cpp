// The session log's destinations and the shape of its lines.
#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/system_calls.h"
#include "support/program_run.h"

namespace brelon::platform {
namespace {

// A file that is missing or cannot be opened reads as "", the same as an empty one. The tests
// below rely on this where no file should have been written.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Log, AFileGetsStampedLinesAppendedWithoutControlBytes) {
    testing::TempDir dir;
    const auto path = dir.path() / "brelon.log";
    // Written beforehand so that a log which truncated the file would lose this line and fail the
    // match.
    dir.write("brelon.log", "an older line\n");
    {
        // The log is destroyed at the end of this block, before the file is read back.
        MapEnvironment environment({{"BRELON_LOG", path.string()}});
        auto log = std::move(open_log(environment, "brelon").log);
        log->write("session node 3 caller \x1b[2JJOE\nFORGED");
        log->write("second");
    }
    const std::string text = contents(path);
    // The ESC and the newline inside the message must each become "?", so text from a caller can
    // neither steer a terminal nor begin a line that looks like the log's own. The match covers
    // the whole file, so nothing else may be in it.
    const std::regex line(
        "an older line\n"
        "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d{4} brelon\\[\\d+\\]: session node 3 "
        "caller \\?\\[2JJOE\\?FORGED\n"
        "\\S+ brelon\\[\\d+\\]: second\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

// A wall clock stopped at one second (2001-09-09), the monotonic clock left running.
constexpr time_t stopped_second = 1000000000;
// Clocks other than CLOCK_REALTIME still go to the kernel, so code that measures a timeout is not
// stopped with the wall clock.
int stopped_wall_clock(clockid_t clock, timespec* time) {
    if (clock != CLOCK_REALTIME) {
        return ::clock_gettime(clock, time);
    }
    *time = timespec{stopped_second, 0};
    return 0;
}

TEST(Log, LinesAreStampedWithTheProgramsWallClock) {
    testing::TempDir dir;
    const auto path = dir.path() / "brelon.log";
    SystemCalls calls = real_system_calls();
    calls.clock_gettime = stopped_wall_clock;
    {
        // Must be in place before the line is written, as the stamp is taken from the replaced
        // call. The real calls are back when the block ends.
        const SystemCallsReplaced stopped(calls);
        MapEnvironment environment({{"BRELON_LOG", path.string()}});
        open_log(environment, "brelon").log->write("stamped");
    }
    // With the second fixed, the whole line can be compared exactly; on the running clock the
    // second could change between writing and checking.
    EXPECT_EQ(contents(path), stamped_log_line(stopped_second, "brelon", "stamped"));
}

// The link's target exists and could be written, so an open that followed the link would succeed
// and leave text in it. Where the refused line goes instead is not checked here.
TEST(Log, AFinalLinkIsNotFollowedAndANewFileIsNotWorldReadable) {
    testing::TempDir dir;
    dir.write("target", "");
    ASSERT_EQ(::symlink((dir.path() / "target").c_str(), (dir.path() / "link.log").c_str()), 0);
    {
        MapEnvironment environment({{"BRELON_LOG", (dir.path() / "link.log").string()}});
        open_log(environment, "brelon").log->write("must not reach the target");
    }
    EXPECT_EQ(contents(dir.path() / "target"), "");
    {
        MapEnvironment environment({{"BRELON_LOG", (dir.path() / "new.log").string()}});
        open_log(environment, "quilmar").log->write("x");
    }
    struct stat status {};
    ASSERT_EQ(::stat((dir.path() / "new.log").c_str(), &status), 0);
    // Only the three bits for other users are checked; OpenRules checks the full mode of the
    // fallback file.
    EXPECT_EQ(status.st_mode & 0007, 0u);
}

// The lines of a log file with their stamps taken off.
std::string unstamped(const std::string& text) {
    // A stamp counts only at the start of the text or after a newline, and $1 puts that newline
    // back. "<time> brelon[42]: a line" becomes "a line", while an unstamped line such as "older"
    // stays as it is.
    static const std::regex stamp(R"((^|\n)\S+ brelon\[\d+\]: )");
    return std::regex_replace(text, stamp, "$1");
}

// Places in `dir`: no syslog daemon, and the fallback file.
LogPlaces places_without_syslog(const testing::TempDir& dir) {
    // Nothing is ever bound at no-syslog, so connecting there fails with "No such file or
    // directory". Both paths are in the test's own directory, which keeps the machine's real log
    // out of it.
    return {(dir.path() / "no-syslog").string(), (dir.path() / "fallback.log").string()};
}

// A FIFO (read or not) or a directory at the path is refused at once: the lines go to the
// fallback, saying why, and none reaches the FIFO's reader.
TEST(Log, APathThatIsNotARegularFileIsRefusedWithoutWaiting) {
    testing::TempDir dir;
    const auto fifo = dir.path() / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir((dir.path() / "dir.log").c_str(), 0700);
    const LogPlaces places = places_without_syslog(dir);
    const std::pair<const char*, const char*> refused[] = {{"fifo.log", "not a regular file"},
                                                           {"dir.log", "Is a directory"}};
    for (const auto& [name, why] : refused) {
        for (bool read : {false, true}) {
            SCOPED_TRACE(std::string(name) + (read ? ", read" : ", unread"));
            const auto path = (dir.path() / name).string();
            // Each round starts without a fallback file, so the text found below was written by
            // that round.
            std::filesystem::remove(places.fallback_file);
            // With O_NONBLOCK a FIFO opens for reading at once even without a writer. In the
            // unread rounds the descriptor stays invalid.
            Descriptor reader(read ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1);
            // Opening a FIFO for writing blocks until someone reads it. On a thread of its own,
            // such an open shows up as a timeout here and does not hang the whole test run.
            auto opened = std::async(std::launch::async, [&] {
                MapEnvironment environment({{"BRELON_LOG", path}});
                open_log(environment, "brelon", places).log->write("must not reach the path");
            });
            if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                // Opening the read end lets a blocked open return. Without it wait() would never
                // end, and neither would the destructor of a future from std::async.
                Descriptor release(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
                opened.wait();
                ADD_FAILURE() << "the log's open waited for a reader";
            }
            if (reader.valid()) {
                char byte;
                // No byte may have come: the read gives 0 on a FIFO without a writer and -1 on a
                // directory.
                EXPECT_LE(::read(reader.get(), &byte, 1), 0);
            }
            EXPECT_NE(contents(places.fallback_file)
                          .find("cannot open the log file " + path + " (BRELON_LOG): " + why +
                                "; syslog unusable"),
                      std::string::npos)
                << contents(places.fallback_file);
        }
    }
}

// Fails as connect does, with -1 and errno set. Taking permissions off a real socket would not
// give this result for root, whom they do not stop.
int connect_refused_for_permission(int, const sockaddr*, socklen_t) {
    errno = EACCES;
    return -1;
}

// A socket bound at `path` for as long as it lives, listening when it is a stream's.
class SyslogDaemonSocket {
  public:
    SyslogDaemonSocket(const std::string& path, int type)
        : socket_(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and at most one byte less than its size is copied, so the path
        // always ends in a zero byte.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(
            ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        if (type == SOCK_STREAM) {
            // The kernel completes connections to a listening socket up to its backlog, so a
            // client can connect although accept is never called.
            EXPECT_EQ(::listen(socket_.get(), 4), 0);
        }
    }

  private:
    Descriptor socket_;
};

// Where the lines go, by BRELON_LOG and what the places allow; the umask is 077 throughout,
// so a fallback file created 0660 shows that its mode was set in spite of it.
TEST(Log, OpenRules) {
    enum class Syslog { listening, listening_as_stream, absent, refusing_permission };
    enum class Fallback { absent, older_lines, link, folder_missing };
    struct Case {
        const char* what;
        // An unset variable (nullopt) and an empty one ("") are separate cases; both must lead to
        // syslog first.
        std::optional<std::string> brelon_log;  // DIR stands for the test's directory
        Syslog syslog;
        Fallback fallback;
        std::string fallback_lines;  // the file's lines, unstamped; empty: none written
        // What the caller is told when the lines have nowhere to go; empty as long as one
        // destination works.
        std::string notice;
    };
    const std::string no_syslog =
        "syslog unusable: connect to DIR/no-syslog: No such file or "
        "directory";
    const std::string own_missing =
        "cannot open the log file DIR/missing/own.log (BRELON_LOG): No such file or directory";
    // The table follows the order of the attempts: the file named in BRELON_LOG, then syslog, then
    // the fallback file. Each failure adds its reason, joined by "; ". The reasons stand as the
    // first line of the fallback file, or in the notice when that cannot be opened either.
    const Case cases[] = {
        {"unset, syslog listening", std::nullopt, Syslog::listening, Fallback::absent, "", ""},
        {"syslog, listening on a stream", "syslog", Syslog::listening_as_stream, Fallback::absent,
         "", ""},
        {"unset, no syslog", std::nullopt, Syslog::absent, Fallback::absent,
         no_syslog + "; logging here instead\na line\n", ""},
        {"empty, syslog refusing", "", Syslog::refusing_permission, Fallback::older_lines,
         "older\nsyslog unusable: connect to DIR/no-syslog: Permission denied; logging here "
         "instead\na line\n",
         ""},
        {"own file missing, syslog listening", "DIR/missing/own.log", Syslog::listening,
         Fallback::absent, "", ""},
        {"own file missing, no syslog", "DIR/missing/own.log", Syslog::absent, Fallback::absent,
         own_missing + "; " + no_syslog + "; logging here instead\na line\n", ""},
        {"no syslog, the fallback a link", std::nullopt, Syslog::absent, Fallback::link, "",
         " Log lines are lost: " + no_syslog +
             "; cannot open the log file DIR/fallback.log: a symbolic link."},
        {"own file missing, no syslog, no fallback folder", "DIR/missing/own.log", Syslog::absent,
         Fallback::folder_missing, "",
         " Log lines are lost: " + own_missing + "; " + no_syslog +
             "; cannot open the log file DIR/missing/fallback.log: No such file or directory."},
    };
    const mode_t umask_before = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        // Replaces each DIR with this round's directory. The search starts from the beginning
        // every time, so the directory's own path must not contain "DIR".
        const auto in_dir = [&](std::string text) {
            for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) {
                text.replace(at, 3, dir.path().string());
            }
            return text;
        };
        LogPlaces places = places_without_syslog(dir);
        std::optional<SyslogDaemonSocket> daemon;
        if (c.syslog == Syslog::listening || c.syslog == Syslog::listening_as_stream) {
            places.syslog_socket = (dir.path() / "syslog").string();
            // A connect of the wrong socket type fails on Linux, so the two listening cases pass
            // together only if the log can use both datagram and stream.
            daemon.emplace(places.syslog_socket,
                           c.syslog == Syslog::listening ? SOCK_DGRAM : SOCK_STREAM);
        }
        if (c.fallback == Fallback::older_lines) {
            dir.write("fallback.log", "older\n");
        } else if (c.fallback == Fallback::link) {
            dir.write("target", "");
            ASSERT_EQ(::symlink((dir.path() / "target").c_str(), places.fallback_file.c_str()), 0);
        } else if (c.fallback == Fallback::folder_missing) {
            // The parent folder does not exist, so the file cannot be created.
            places.fallback_file = (dir.path() / "missing/fallback.log").string();
        }
        SystemCalls calls = real_system_calls();
        calls.connect = connect_refused_for_permission;
        // Filled only for the refusing case. It lives to the end of the round, so the real connect
        // is back before the next one.
        std::optional<SystemCallsReplaced> refusing;
        if (c.syslog == Syslog::refusing_permission) {
            refusing.emplace(calls);
        }
        MapEnvironment environment;
        if (c.brelon_log) {
            environment.set("BRELON_LOG", in_dir(*c.brelon_log));
        }
        ::testing::internal::CaptureStderr();
        {
            // The log is gone at the end of this block, before stderr and the fallback file are
            // examined.
            OpenedLog opened = open_log(environment, "brelon", places);
            EXPECT_EQ(opened.lines_lost_notice, in_dir(c.notice));
            if (!daemon) {  // no line of the test's own goes to the machine's syslog
                opened.log->write("a line");
            }
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // never the fallback
        // This also checks the rounds with a daemon, where nothing is written by the test: had the
        // connect failed, the "syslog unusable" line would be in the fallback file.
        EXPECT_EQ(unstamped(contents(places.fallback_file)), in_dir(c.fallback_lines));
        struct stat status {};
        // The mode is checked only where the log itself created the file; a file with older lines
        // was made by the test.
        if (c.fallback == Fallback::absent && !c.fallback_lines.empty()) {
            ASSERT_EQ(::stat(places.fallback_file.c_str(), &status), 0);
            // Under the umask of 077 a plain open with 0660 would leave 0600, so this holds only
            // if the mode is set after creation.
            EXPECT_EQ(status.st_mode & 07777, 0660u);
        }
        if (c.fallback == Fallback::link) {
            EXPECT_EQ(contents(dir.path() / "target"), "");
        }
    }
    ::umask(umask_before);
}

// For "none" it is enough that write returns. The memory log keeps its lines without a stamp, but
// a control byte is replaced there too: the tab becomes "?".
TEST(Log, NoneAndMemory) {
    MapEnvironment none;
    none.set("BRELON_LOG", "none");
    open_log(none, "brelon").log->write("nothing happens");
    MemoryLog memory;
    memory.write("a\tb");
    EXPECT_EQ(memory.text(), "a?b\n");
}

}  // namespace
}  // namespace brelon::platform
