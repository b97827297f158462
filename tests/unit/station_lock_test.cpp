// The station queue with real processes in a scratch lock directory: each waiter is a forked
// child that notes in a shared record when it got the station and when it gave it back.
#include "platform/station_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/program_run.h"

namespace brelon::testing {
namespace {

using platform::TurnTimings;
using platform::wait_for_turn;
using std::chrono::steady_clock;

constexpr const char* key = "tcp-127.0.0.1-4001";
constexpr const char* queue_file = "brelon-tcp-127.0.0.1-4001";

// How a waiting child ended, as its exit status.
enum Outcome { served = 0, stalled = 2, ended = 3, unusable = 4, failed = 5 };

// A lock directory and the record the waiters write their turns into ("+3 -3 +4 -4 ").
class Queue {
  public:
    Queue() : lock_dir(scratch.path() / "lock"), record_(scratch.path() / "record") {
        std::filesystem::create_directory(lock_dir);
        scratch.write("record", "");
        std::filesystem::permissions(record_, std::filesystem::perms(0666));
    }
    ~Queue() {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // A child that waits for its turn, holds the station for `hold`, and gives it back; it
    // ends with its Outcome. With `as_user`, it runs as that user and group.
    pid_t start_waiter(int id, std::chrono::milliseconds hold, TurnTimings timings = {},
                       std::optional<unsigned> as_user = std::nullopt) {
        const pid_t pid = ::fork();
        if (pid != 0) {
            children_.push_back(pid);
            return pid;
        }
        int outcome = failed;
        try {
            if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(*as_user) != 0 ||
                            ::setuid(*as_user) != 0)) {
                ::_exit(failed);
            }
            platform::SignalWatch signals;  // SIGTERM becomes the end request it waits on
            platform::StationTurn turn = wait_for_turn(lock_dir, key, signals, timings);
            note("+" + std::to_string(id) + " ");
            std::this_thread::sleep_for(hold);
            note("-" + std::to_string(id) + " ");
            outcome = served;
        } catch (const platform::TurnStalled&) {
            outcome = stalled;
        } catch (const platform::EndRequested&) {
            outcome = ended;
        } catch (const platform::LockDirectoryUnusable&) {
            outcome = unusable;
        } catch (...) {
        }
        ::_exit(outcome);
    }

    // How the child ended; nullopt when it was killed or did not end in time.
    std::optional<int> outcome_of(pid_t pid, std::chrono::milliseconds timeout = 20s) {
        const auto until = steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(children_, pid);  // reaped: its number may soon be another's
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            if (steady_clock::now() > until) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // Tickets of the queue in the lock directory: one for each program waiting or holding.
    std::size_t tickets() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(lock_dir)) {
            count += entry.path().filename().string().starts_with(std::string(queue_file) + ".");
        }
        return count;
    }
    bool wait_for_tickets(std::size_t count) const {
        const auto until = steady_clock::now() + 10s;
        while (tickets() != count) {
            if (steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::string record() const {
        std::ifstream in(record_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool wait_for_record(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto until = steady_clock::now() + timeout;
        while (record().find(text) == std::string::npos) {
            if (steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    TempDir scratch;
    const std::filesystem::path lock_dir;

  private:
    void note(const std::string& text) const {
        const int fd = ::open(record_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }

    std::filesystem::path record_;
    std::vector<pid_t> children_;
};

TEST(StationLock, OneHolderAtATimeServedInTheOrderTheyBeganToWait) {
    Queue queue;
    std::vector<pid_t> waiters = {queue.start_waiter(0, 300ms)};
    ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
    for (int id = 1; id <= 8; ++id) {
        waiters.push_back(queue.start_waiter(id, 20ms));
        ASSERT_TRUE(queue.wait_for_tickets(static_cast<std::size_t>(id) + 1)) << id;
    }
    const auto all_waiting = steady_clock::now();
    for (pid_t pid : waiters) {
        EXPECT_EQ(queue.outcome_of(pid), served);
    }
    EXPECT_EQ(queue.record(), "+0 -0 +1 -1 +2 -2 +3 -3 +4 -4 +5 -5 +6 -6 +7 -7 +8 -8 ");
    // Each release wakes the next at once; a second's look at the queue would make this 8 s.
    EXPECT_LT(steady_clock::now() - all_waiting, 5s);
    EXPECT_TRUE(std::filesystem::is_empty(queue.lock_dir)) << "the last to leave tidies up";
}

TEST(StationLock, TheTurnOfAProgramKilledWhileHoldingOrWaitingPassesAtOnce) {
    Queue queue;
    TurnTimings patient;
    patient.stall_ms = 60000;  // only the deaths can move this queue
    const pid_t holder = queue.start_waiter(0, 60s, patient);
    ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
    const pid_t doomed = queue.start_waiter(1, 0ms, patient);
    ASSERT_TRUE(queue.wait_for_tickets(2));
    const pid_t last = queue.start_waiter(2, 0ms, patient);
    ASSERT_TRUE(queue.wait_for_tickets(3));

    ::kill(doomed, SIGKILL);
    EXPECT_EQ(queue.outcome_of(doomed), std::nullopt);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(queue.record(), "+0 ") << "a dead waiter ahead of it does not let it past the holder";
    const auto killed = steady_clock::now();
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(queue.wait_for_record("+2 ", 5s));
    EXPECT_LT(steady_clock::now() - killed, 1500ms);
    EXPECT_EQ(queue.outcome_of(last), served);
    EXPECT_TRUE(std::filesystem::is_empty(queue.lock_dir)) << "the dead ones' tickets are removed";
}

TEST(StationLock, TheWaitRunsOutOnlyAfterTheHolderStayedPutForTheWholeBound) {
    TurnTimings timings;
    timings.stall_ms = 1500;
    {
        // Five holders of 500 ms each: the last waits three times the bound and is served.
        Queue queue;
        std::vector<pid_t> waiters = {queue.start_waiter(0, 500ms, timings)};
        ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
        for (int id = 1; id <= 5; ++id) {
            waiters.push_back(queue.start_waiter(id, 500ms, timings));
            ASSERT_TRUE(queue.wait_for_tickets(static_cast<std::size_t>(id) + 1));
        }
        for (pid_t pid : waiters) {
            EXPECT_EQ(queue.outcome_of(pid), served);
        }
    }
    {
        // A holder that keeps the station: the waiter gives up after about the bound.
        Queue queue;
        queue.start_waiter(0, 60s, timings);
        ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
        const auto started = steady_clock::now();
        const pid_t waiter = queue.start_waiter(1, 0ms, timings);
        EXPECT_EQ(queue.outcome_of(waiter), stalled);
        EXPECT_GE(steady_clock::now() - started, 1400ms);
        EXPECT_LT(steady_clock::now() - started, 6s);
        EXPECT_EQ(queue.tickets(), 1u) << "the waiter left the queue";
    }
}

TEST(StationLock, SigtermEndsTheWaitAtOnce) {
    Queue queue;
    queue.start_waiter(0, 60s);
    ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
    const pid_t waiter = queue.start_waiter(1, 0ms);
    ASSERT_TRUE(queue.wait_for_tickets(2));
    const auto signalled = steady_clock::now();
    ::kill(waiter, SIGTERM);
    EXPECT_EQ(queue.outcome_of(waiter), ended);
    EXPECT_LT(steady_clock::now() - signalled, 1s);
    EXPECT_EQ(queue.tickets(), 1u);
}

TEST(StationLock, PlantedFilesAreNeverFollowedNorWaitedOn) {
    struct Case {
        const char* what;
        std::string planted;  // its name in the lock directory
        bool fifo;            // a FIFO, else a symbolic link to a file outside
        bool usable;          // the queue still works
    };
    const Case cases[] = {
        {"a symlink as the queue file", queue_file, false, false},
        {"a FIFO as the queue file", queue_file, true, false},
        {"a symlink as the next ticket", std::string(queue_file) + ".1", false, true},
        {"a FIFO as the next ticket", std::string(queue_file) + ".1", true, true},
    };
    for (const Case& c : cases) {
        Queue queue;
        const std::filesystem::path target = queue.scratch.path() / "target";
        const std::filesystem::path planted = queue.lock_dir / c.planted;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
        } else {
            std::filesystem::create_symlink(target, planted);
        }
        platform::NoEndRequest end_request;
        if (c.usable) {
            std::optional<platform::StationTurn> turn =
                wait_for_turn(queue.lock_dir, key, end_request);
            const pid_t second = queue.start_waiter(1, 0ms);
            EXPECT_TRUE(queue.wait_for_tickets(2)) << c.what;
            EXPECT_EQ(queue.record(), "") << c.what << ": the second waits behind the first";
            turn.reset();
            EXPECT_EQ(queue.outcome_of(second), served) << c.what;
        } else {
            EXPECT_THROW(wait_for_turn(queue.lock_dir, key, end_request),
                         platform::LockDirectoryUnusable)
                << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
        EXPECT_TRUE(std::filesystem::is_symlink(planted) ||
                    std::filesystem::is_fifo(std::filesystem::symlink_status(planted)))
            << c.what << ": left as it was";
    }
}

TEST(StationLock, ProgramsOfDifferentUsersShareTheQueueWhateverTheUmask) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a waiter as another user";
    }
    constexpr unsigned nobody = 65534;
    Queue queue;
    // A sticky directory every user may write, as /run/lock is.
    std::filesystem::permissions(queue.scratch.path(), std::filesystem::perms(0711));
    std::filesystem::permissions(queue.lock_dir, std::filesystem::perms(01777));
    const mode_t umask_before = ::umask(077);
    platform::NoEndRequest end_request;
    std::optional<platform::StationTurn> turn = wait_for_turn(queue.lock_dir, key, end_request);
    ::umask(umask_before);
    struct stat file {};
    ASSERT_EQ(::stat((queue.lock_dir / queue_file).c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0666u) << "every user's programs may open it";

    const pid_t other = queue.start_waiter(1, 0ms, {}, nobody);
    ASSERT_TRUE(queue.wait_for_tickets(2));
    EXPECT_EQ(queue.record(), "") << "another user's program waits its turn";
    turn.reset();
    EXPECT_EQ(queue.outcome_of(other), served);
    EXPECT_EQ(queue.record(), "+1 -1 ");

    // The queue file is now another user's (the last to leave may have removed it: it is made
    // anew for that user); opening it must not need to create it.
    const std::filesystem::path file_path = queue.lock_dir / queue_file;
    if (!std::filesystem::exists(file_path)) {
        std::ofstream{file_path};
    }
    ASSERT_EQ(::chown(file_path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(file_path.c_str(), 0644), 0);
    EXPECT_NO_THROW(wait_for_turn(queue.lock_dir, key, end_request));
}

TEST(StationLock, AMissingDirectoryIsReportedByName) {
    TempDir scratch;
    platform::NoEndRequest end_request;
    const std::string missing = (scratch.path() / "missing").string();
    try {
        wait_for_turn(missing, key, end_request);
        ADD_FAILURE() << "the wait went on without a directory";
    } catch (const platform::LockDirectoryUnusable& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "lock directory " + missing + ": No such file or directory");
    }
}

TEST(StationLock, KeysAreSanitisedIntoOneFileName) {
    EXPECT_EQ(platform::tcp_station_key("127.0.0.1", "4001"), "tcp-127.0.0.1-4001");
    EXPECT_EQ(platform::tcp_station_key("::ffff:127.0.0.1", "4001"), "tcp-127.0.0.1-4001");
    EXPECT_EQ(platform::tcp_station_key("::1", "23"), "tcp-::1-23");
    EXPECT_EQ(platform::device_station_key(188, 0), "dev-188-0");

    Queue queue;
    platform::NoEndRequest end_request;
    platform::StationTurn turn = wait_for_turn(queue.lock_dir, "../x/..\n", end_request);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(queue.lock_dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"brelon-.._x_.._", "brelon-.._x_.._.1"}));
}

TEST(StationLockEnvironment, BrelonLockDirNamesTheDirectory) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "/run/lock"}, {"", "/run/lock"}, {"/var/lock/brelon", "/var/lock/brelon"}};
    for (const auto& [value, directory] : cases) {
        platform::MapEnvironment environment;
        if (value) {
            environment.set("BRELON_LOCK_DIR", *value);
        }
        EXPECT_EQ(platform::lock_directory(environment), directory);
    }
}

}  // namespace
}  // namespace brelon::testing
