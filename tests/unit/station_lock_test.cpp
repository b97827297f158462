// The station queue with real processes in a scratch lock directory: each waiter is a forked
// child that notes in a shared record when it got the station and when it gave it back.
#include "platform/station_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/fake_system_calls.h"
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

// A hold that lasts until the test releases it.
constexpr std::chrono::milliseconds until_released{-1};

// Looks at the queue only when woken: a hand-off or an end request that failed to wake a
// waiter would hold it past any test's patience instead of being hidden by a look a second.
TurnTimings woken_only() {
    TurnTimings timings;
    timings.stall_ms = 600000;
    timings.check_ms = 600000;
    return timings;
}

struct WaiterOptions {
    TurnTimings timings = woken_only();
    std::optional<unsigned> as_user;  // runs as that user and group
    // Waits on the fake clock, noting in the record when the wait ran out ("stalled after N ").
    bool on_fake_clock = false;
};

// The waits (polls that may sleep) a waiting child makes, noted as "id:waits " in the queue's
// waits record when its wait ends: each sleeps until a wake-up or its timeout.
struct CountedWaits {
    static inline int waits = 0;  // plain functions have nowhere else to look
    static inline const platform::SystemCalls* under = nullptr;

    static int poll(pollfd* fds, nfds_t count, int timeout_ms) {
        waits += timeout_ms != 0;  // a look at the end request sleeps not
        return under->poll(fds, count, timeout_ms);
    }
    static platform::SystemCalls calls() {
        under = &platform::system_calls();
        platform::SystemCalls c = *under;
        c.poll = CountedWaits::poll;
        return c;
    }
    platform::SystemCalls table = calls();
    platform::SystemCallsReplaced replaced{table};
};

// A lock directory and the record the waiters write their turns into ("+3 -3 +4 -4 ").
class Queue {
  public:
    Queue()
        : lock_dir(scratch.path() / "lock"),
          record_(scratch.path() / "record"),
          waits_(scratch.path() / "waits") {
        std::filesystem::create_directory(lock_dir);
        for (const auto& file : {record_, waits_}) {
            scratch.write(file.filename().string(), "");
            std::filesystem::permissions(file, std::filesystem::perms(0666));
        }
    }
    ~Queue() {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // A child that waits for its turn, holds the station for `hold` (or until released), and
    // gives it back; it ends with its Outcome.
    pid_t start_waiter(int id, std::chrono::milliseconds hold, WaiterOptions options = {}) {
        const pid_t pid = ::fork();
        if (pid != 0) {
            children_.push_back(pid);
            return pid;
        }
        int outcome = failed;
        std::optional<FakeClockCalls> fake_clock;
        if (options.on_fake_clock) {
            fake_clock.emplace();
        }
        std::optional<CountedWaits> waits(std::in_place);
        const int64_t started_ms = platform::monotonic_now_ms();
        try {
            const std::optional<unsigned> as_user = options.as_user;
            if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(*as_user) != 0 ||
                            ::setuid(*as_user) != 0)) {
                ::_exit(failed);
            }
            platform::SignalWatch signals;  // SIGTERM becomes the end request it waits on
            platform::StationTurn turn = wait_for_turn(lock_dir, key, signals, options.timings);
            note_waits(id);
            note("+" + std::to_string(id) + " ");
            hold_for(hold);
            note("-" + std::to_string(id) + " ");
            outcome = served;
        } catch (const platform::TurnStalled&) {
            note_waits(id);
            note("stalled after " + std::to_string(platform::monotonic_now_ms() - started_ms) +
                 " ");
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

    // Ends the holds that last until released.
    void release() { scratch.write("released", ""); }

    // The programs' tickets in the lock directory (files planted there are not): one for each
    // program waiting or holding.
    std::size_t tickets() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(lock_dir)) {
            count += entry.path().filename().string().starts_with(std::string(queue_file) + ".") &&
                     entry.is_regular_file() && !entry.is_symlink();
        }
        return count;
    }
    // Waits until at least `count` programs wait or hold.
    bool wait_for_tickets(std::size_t count) const {
        return eventually([&] { return tickets() >= count; });
    }
    template <typename Condition>
    static bool eventually(Condition condition) {
        const auto until = steady_clock::now() + 10s;
        while (!condition()) {
            if (steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::string record() const { return text_of(record_); }
    // How many waits each child made until its wait ended ("1:1 2:1 "), in the order they ended.
    std::string waits() const { return text_of(waits_); }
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
    void hold_for(std::chrono::milliseconds hold) const {
        if (hold != until_released) {
            std::this_thread::sleep_for(hold);
            return;
        }
        while (!std::filesystem::exists(scratch.path() / "released")) {
            std::this_thread::sleep_for(1ms);
        }
    }

    static std::string text_of(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void note(const std::string& text, const std::filesystem::path& file) const {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
    void note(const std::string& text) const { note(text, record_); }
    void note_waits(int id) const {
        note(std::to_string(id) + ":" + std::to_string(CountedWaits::waits) + " ", waits_);
    }

    std::filesystem::path record_;
    std::filesystem::path waits_;
    std::vector<pid_t> children_;
};

TEST(StationLock, OneHolderAtATimeServedInTheOrderTheyBeganToWaitEachWokenOnlyForItsTurn) {
    Queue queue;
    std::vector<pid_t> waiters = {queue.start_waiter(0, until_released)};
    ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
    std::string order;
    std::string one_wait_each;
    for (int id = 1; id <= 16; ++id) {
        waiters.push_back(queue.start_waiter(id, 20ms));
        ASSERT_TRUE(queue.wait_for_tickets(static_cast<std::size_t>(id) + 1)) << id;
        order += "+" + std::to_string(id) + " -" + std::to_string(id) + " ";
        one_wait_each += std::to_string(id) + ":1 ";
    }
    queue.release();
    // The waiters look only when woken: each release must wake the next.
    for (pid_t pid : waiters) {
        EXPECT_EQ(queue.outcome_of(pid), served);
    }
    EXPECT_EQ(queue.record(), "+0 -0 " + order);
    // Every hand-off ahead of a waiter went by while it slept: it woke once, for its own turn.
    EXPECT_EQ(queue.waits(), "0:0 " + one_wait_each);
    EXPECT_TRUE(std::filesystem::is_empty(queue.lock_dir)) << "the last to leave tidies up";
}

TEST(StationLock, TheTurnOfAProgramKilledWhileHoldingOrWaitingPassesAtOnce) {
    // The waiters look only when woken: only the deaths can move this queue, and each must.
    Queue queue;
    const pid_t holder = queue.start_waiter(0, 600s);
    ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
    const pid_t doomed = queue.start_waiter(1, 0ms);
    ASSERT_TRUE(queue.wait_for_tickets(2));
    const pid_t last = queue.start_waiter(2, 0ms);
    ASSERT_TRUE(queue.wait_for_tickets(3));

    ::kill(doomed, SIGKILL);
    EXPECT_EQ(queue.outcome_of(doomed), std::nullopt);
    // The last waiter, woken by the death, removes the dead ticket and looks again.
    ASSERT_TRUE(Queue::eventually([&] { return queue.tickets() == 2; }));
    EXPECT_EQ(queue.record(), "+0 ") << "a dead waiter ahead of it does not let it past the holder";
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(queue.wait_for_record("+2 ", 10s));
    EXPECT_EQ(queue.outcome_of(last), served);
    EXPECT_TRUE(std::filesystem::is_empty(queue.lock_dir)) << "the dead ones' tickets are removed";
}

TEST(StationLock, TheWaitRunsOutOnlyAfterTheHolderStayedPutForTheWholeBound) {
    TurnTimings timings;
    timings.stall_ms = 1500;
    {
        // Five holders of 500 ms each, on the real clock: the last waits three times the bound
        // and is served.
        Queue queue;
        std::vector<pid_t> waiters = {
            queue.start_waiter(0, until_released, {timings, std::nullopt, false})};
        ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
        for (int id = 1; id <= 5; ++id) {
            waiters.push_back(queue.start_waiter(id, 500ms, {timings, std::nullopt, false}));
            ASSERT_TRUE(queue.wait_for_tickets(static_cast<std::size_t>(id) + 1));
        }
        queue.release();
        for (pid_t pid : waiters) {
            EXPECT_EQ(queue.outcome_of(pid), served);
        }
    }
    {
        // A holder that keeps the station: the waiter, on the fake clock, gives up once the
        // bound has passed and before its next look.
        Queue queue;
        queue.start_waiter(0, 600s);
        ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
        const pid_t waiter = queue.start_waiter(1, 0ms, {timings, std::nullopt, true});
        EXPECT_EQ(queue.outcome_of(waiter), stalled);
        const std::string record = queue.record();
        const std::size_t at = record.find("stalled after ");
        ASSERT_NE(at, std::string::npos) << record;
        const int waited_ms = std::stoi(record.substr(at + 14));
        EXPECT_GE(waited_ms, timings.stall_ms);
        EXPECT_LT(waited_ms, timings.stall_ms + 500);
        EXPECT_EQ(queue.waits(), "0:0 1:1 ") << "the bound is one timer, not looks along the way";
        EXPECT_EQ(queue.tickets(), 1u) << "the waiter left the queue";
    }
}

TEST(StationLock, SigtermEndsTheWaitAtOnce) {
    Queue queue;
    queue.start_waiter(0, 600s);
    ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
    const pid_t waiter = queue.start_waiter(1, 0ms);
    ASSERT_TRUE(queue.wait_for_tickets(2));
    ::kill(waiter, SIGTERM);
    // It looks only when woken: the signal itself must end the wait.
    EXPECT_EQ(queue.outcome_of(waiter), ended);
    EXPECT_EQ(queue.tickets(), 1u);
}

TEST(StationLock, ProgramsOfAQueueKilledAnywhereLeaveNoFileOnceTheLastHasLeft) {
    Queue queue;
    std::vector<pid_t> waiters = {queue.start_waiter(0, until_released)};
    ASSERT_TRUE(queue.wait_for_record("+0 ", 10s));
    for (int id = 1; id < 16; ++id) {
        waiters.push_back(queue.start_waiter(id, 5ms));
        ASSERT_TRUE(queue.wait_for_tickets(static_cast<std::size_t>(id) + 1)) << id;
    }
    // Among them the last to begin waiting: no waiter behind it removes its ticket.
    for (int doomed : {3, 4, 11, 15}) {
        ::kill(waiters[doomed], SIGKILL);
        EXPECT_EQ(queue.outcome_of(waiters[doomed]), std::nullopt);
    }
    queue.release();
    for (int id = 0; id < 16; ++id) {
        if (id != 3 && id != 4 && id != 11 && id != 15) {
            EXPECT_EQ(queue.outcome_of(waiters[id]), served) << id;
        }
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(queue.lock_dir)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "the last to leave removed every ticket";
}

// Files planted where the queue's file or tickets go: the queue still keeps its programs apart,
// each drawing the same names as every other, and nothing planted is followed, waited on, or
// changed.
TEST(StationLock, PlantedFilesAreNeverFollowedNorWaitedOnAndEveryProgramPassesThemAlike) {
    enum class Kind { symlink, fifo, directory, private_file, file };
    struct Planted {
        std::string name;
        Kind kind;
    };
    struct Case {
        const char* what;
        std::vector<Planted> planted;
        std::string queue;   // the queue file the programs use
        std::string ticket;  // the first program's ticket
    };
    const std::string q = queue_file;
    const Case cases[] = {
        {"a symlink as the queue file", {{q, Kind::symlink}}, q + ".q2", q + ".q2.1"},
        {"a FIFO as the queue file", {{q, Kind::fifo}}, q + ".q2", q + ".q2.1"},
        {"a directory as the queue file", {{q, Kind::directory}}, q + ".q2", q + ".q2.1"},
        {"a queue file only its owner may read", {{q, Kind::private_file}}, q + ".q2", q + ".q2.1"},
        {"the next queue file planted too",
         {{q, Kind::symlink}, {q + ".q2", Kind::fifo}},
         q + ".q3",
         q + ".q3.1"},
        {"a symlink as the next ticket", {{q + ".1", Kind::symlink}}, q, q + ".2"},
        {"a FIFO as a later ticket", {{q + ".5", Kind::fifo}}, q, q + ".1"},
        {"the largest number as a ticket",
         {{q + ".18446744073709551615", Kind::file}},
         q,
         q + ".1"},
        {"2^63 as a ticket", {{q + ".9223372036854775808", Kind::file}}, q, q + ".1"},
    };
    for (const Case& c : cases) {
        Queue queue;
        const std::filesystem::path target = queue.scratch.path() / "target";
        std::vector<std::string> names = {c.queue, c.ticket};
        for (const Planted& planted : c.planted) {
            const std::filesystem::path path = queue.lock_dir / planted.name;
            names.push_back(planted.name);
            switch (planted.kind) {
                case Kind::symlink:
                    std::filesystem::create_symlink(target, path);
                    break;
                case Kind::fifo:
                    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
                    break;
                case Kind::directory:
                    std::filesystem::create_directory(path);
                    break;
                case Kind::private_file:
                case Kind::file:
                    std::ofstream{path};
                    ::chmod(path.c_str(), planted.kind == Kind::file ? 0644 : 0600);
                    break;
            }
        }
        platform::NoEndRequest end_request;
        std::optional<platform::StationTurn> turn;
        ASSERT_NO_THROW(turn.emplace(wait_for_turn(queue.lock_dir, key, end_request))) << c.what;
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(queue.lock_dir)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names) << c.what;

        const pid_t second = queue.start_waiter(1, 0ms);
        EXPECT_TRUE(Queue::eventually([&] {
            const auto entries = std::filesystem::directory_iterator(queue.lock_dir);
            return static_cast<std::size_t>(std::distance(begin(entries), end(entries))) >
                   names.size();
        })) << c.what
            << ": the second's ticket";
        EXPECT_EQ(queue.record(), "") << c.what << ": the second waits behind the first";
        turn.reset();
        EXPECT_EQ(queue.outcome_of(second), served) << c.what;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.what;
        for (const Planted& planted : c.planted) {
            const auto status = std::filesystem::symlink_status(queue.lock_dir / planted.name);
            const std::filesystem::file_type kinds[] = {
                std::filesystem::file_type::symlink, std::filesystem::file_type::fifo,
                std::filesystem::file_type::directory, std::filesystem::file_type::regular,
                std::filesystem::file_type::regular};
            EXPECT_EQ(status.type(), kinds[static_cast<int>(planted.kind)])
                << c.what << ": " << planted.name << " is left as it was";
        }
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

    const pid_t other = queue.start_waiter(1, 0ms, {woken_only(), nobody});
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

TEST(StationLockEnvironment, BrelonLockDirElseThePackagesDirectoryElseRunLock) {
    TempDir scratch;
    const std::filesystem::path package = scratch.path() / "brelon";
    enum class Package { directory, missing, file, link_to_directory };
    struct Case {
        std::optional<std::string> variable;
        Package package;
        std::string directory;  // "package": the package's
    };
    const Case cases[] = {
        {std::nullopt, Package::directory, "package"},
        {"", Package::directory, "package"},
        {std::nullopt, Package::missing, "/run/lock"},
        {std::nullopt, Package::file, "/run/lock"},
        {std::nullopt, Package::link_to_directory, "/run/lock"},
        {"/var/lock/brelon", Package::directory, "/var/lock/brelon"},
        {"/var/lock/brelon", Package::missing, "/var/lock/brelon"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(package);
        switch (c.package) {
            case Package::directory:
                std::filesystem::create_directory(package);
                break;
            case Package::missing:
                break;
            case Package::file:
                std::ofstream{package};
                break;
            case Package::link_to_directory:
                std::filesystem::create_directory_symlink(scratch.path(), package);
                break;
        }
        platform::MapEnvironment environment;
        if (c.variable) {
            environment.set("BRELON_LOCK_DIR", *c.variable);
        }
        EXPECT_EQ(platform::lock_directory(environment, package),
                  c.directory == "package" ? package.string() : c.directory)
            << c.variable.value_or("unset") << " " << static_cast<int>(c.package);
    }
}

}  // namespace
}  // namespace brelon::testing
