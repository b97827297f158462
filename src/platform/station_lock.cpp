// A station's queue is the file <queue> (the numbering lock) and one ticket <queue>.<n> a waiter:
// a waiter draws the number one above every ticket present under the numbering lock, keeps its
// ticket flocked while it waits and holds, and holds the station once no locked ticket with a
// smaller number remains. A ticket left unlocked belonged to a program that died. Only regular
// files count: whatever else stands at a queue's or a ticket's name was planted, and is passed
// over the same way by every program (a planted queue file by <queue>.q2, <queue>.q3, ...).
// A waiter watches only the nearest living ticket ahead of its own, so that a hand-off wakes the
// one program whose turn it may be; the holder writes into its ticket when its turn began, which
// the waiters behind it read for the stall bound when their timer runs out.
#include "platform/station_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/system_calls.h"
#include "platform/text.h"

namespace brelon::platform {

namespace {

// The queue's file is shared by every user's programs; a ticket is only looked at by others.
constexpr mode_t shared_mode = 0666;
constexpr mode_t ticket_mode = 0644;
// Opening a file of the directory to look at it or lock it: never through a planted link, and
// O_NONBLOCK, for a FIFO swapped in must not hold the look.
constexpr int look_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int numbering_nap_ms = 2;  // the numbering lock is held for microseconds
constexpr int leaving_lock_wait_ms = 500;
constexpr int unwatched_check_ms = 200;  // without inotify, a hand-off is seen this late
// The ticket ahead goes: its owner removes it when leaving (its link count changes), or its
// owner's descriptor, the only one opened for writing, is closed (at death too).
constexpr int ahead_events = IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_DONT_FOLLOW;
// The kernel reports the close of a descriptor just before it drops the descriptor's lock.
constexpr int closing_lock_wait_ms = 100;
// Numbers from 2^63 on are never drawn, so that a planted ticket cannot use them all up.
constexpr std::uint64_t last_ticket_number = std::numeric_limits<std::int64_t>::max();
// The planted names one wait passes over before it calls the directory unusable.
constexpr int planted_names_bound = 1000;

std::string sanitised(std::string_view key) {
    std::string name = "brelon-";
    for (char c : key) {
        const bool kept =
            is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == ':' || c == '-';
        name += kept ? c : '_';
    }
    return name;
}

// The name of the queue file a wait tries `index`-th (from 1): the station's name, then
// <name>.q2, <name>.q3, ..., which no ticket of <name> can be mistaken for.
std::string queue_file_name(const std::string& station, int index) {
    return index == 1 ? station : station + ".q" + std::to_string(index);
}

// The number of a ticket of `queue` named `name`: digits without a leading zero after a dot, a
// number below 2^63.
std::optional<std::uint64_t> ticket_number(std::string_view name, std::string_view queue) {
    if (name.size() < queue.size() + 2 || !name.starts_with(queue) || name[queue.size()] != '.') {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(queue.size() + 1);
    std::uint64_t number = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, number);
    if (digits.front() == '0' || error != std::errc() || stop != end ||
        number > last_ticket_number) {
        return std::nullopt;
    }
    return number;
}

std::string ticket_name(const std::string& queue, std::uint64_t number) {
    return queue + "." + std::to_string(number);
}

int milliseconds_since(int64_t start_ms) {
    return static_cast<int>(monotonic_now_ms() - start_ms);
}

bool still_named(int directory, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 &&
           ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Calls `visit` with the number and name of every ticket of `queue` that is a regular file;
// false when the directory cannot be read.
template <typename Visit>
bool for_each_ticket(int directory, const std::string& queue, Visit visit) {
    // A descriptor of its own, so that reading the entries moves no offset another scan shares.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(fd), ::closedir);
    if (!entries) {
        ::close(fd);
        return false;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        struct stat file {};
        if (auto number = ticket_number(entry->d_name, queue);
            number && ::fstatat(directory, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode)) {
            visit(*number, entry->d_name);
        }
    }
    return true;
}

// True while a living program keeps the ticket `name` locked. A dead program's ticket is
// removed where the directory lets this user; anything that is no ticket is left alone.
bool ticket_held(int directory, const char* name) {
    Descriptor ticket(::openat(directory, name, look_flags));
    struct stat file {};
    // A ticket its owner has just removed may still be found by its name for a moment after
    // the removal was reported: its link count tells.
    if (!ticket.valid() || ::fstat(ticket.get(), &file) != 0 || !S_ISREG(file.st_mode) ||
        file.st_nlink == 0) {
        return false;  // gone, or not a ticket
    }
    if (::flock(ticket.get(), LOCK_SH | LOCK_NB) != 0) {
        return true;
    }
    if (still_named(directory, name, ticket.get())) {
        ::unlinkat(directory, name, 0);
    }
    return false;
}

// Under the numbering lock: removes the dead programs' tickets; true while a living program's
// ticket remains (or the tickets cannot be listed). The ticket drawn after `leaving`, most often
// still waiting, answers without a look at the others.
bool living_tickets_remain(int directory, const std::string& queue, std::uint64_t leaving) {
    if (leaving < last_ticket_number &&
        ticket_held(directory, ticket_name(queue, leaving + 1).c_str())) {
        return true;
    }
    bool living = false;
    const bool listed = for_each_ticket(directory, queue, [&](std::uint64_t, const char* name) {
        living = ticket_held(directory, name) || living;
    });
    return living || !listed;
}

// When the holder of the ticket `name` got its turn (monotonic milliseconds), as it wrote it
// there; nullopt before it wrote, or for a ticket that says nothing readable.
std::optional<int64_t> holding_since(int directory, const std::string& name) {
    Descriptor ticket(::openat(directory, name.c_str(), look_flags));
    struct stat file {};
    char text[24];
    if (!ticket.valid() || ::fstat(ticket.get(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return std::nullopt;
    }
    const ssize_t n = ::pread(ticket.get(), text, sizeof text, 0);
    int64_t since = 0;
    if (n <= 0) {
        return std::nullopt;
    }
    auto [stop, error] = std::from_chars(text, text + n, since);
    if (error != std::errc() || stop == text || stop == text + n || *stop != '\n') {
        return std::nullopt;
    }
    return since;
}

// Written by the holder into its own ticket once its turn has come.
void note_holding_since(int ticket, int64_t now_ms) {
    const std::string text = std::to_string(now_ms) + "\n";
    (void)!::pwrite(ticket, text.data(), text.size(), 0);
}

// The errors of opening a name that stood for a queue file a moment earlier which say that
// something that is none stands there now.
bool swapped_in(int error) {
    constexpr int errors[] = {ELOOP, EACCES, EPERM, ENXIO, ENODEV};
    return std::find(std::begin(errors), std::end(errors), error) != std::end(errors);
}

// Takes the numbering lock for leaving: another program leaving at the same moment holds it for
// microseconds (it may have seen this program's ticket still held, and kept the queue's files
// for it), a program that holds it for longer is not waited for.
bool lock_briefly(int fd) {
    const int64_t started = monotonic_now_ms();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            milliseconds_since(started) >= leaving_lock_wait_ms) {
            return false;
        }
        system_calls().poll(nullptr, 0, numbering_nap_ms);
    }
    return true;
}

// Whether a queue file found at a name can serve: a regular file every user's programs may open,
// so that all of them judge it alike whichever user they run as.
bool serves_as_queue_file(const struct stat& file) {
    return S_ISREG(file.st_mode) && (file.st_mode & 0444) == 0444;
}

// One wait for a turn: the directory, the station's name in it, and the program's end request.
class QueueWait {
  public:
    QueueWait(const std::string& path, std::string station, EndRequest& end_request,
              const TurnTimings& timings)
        : path_(path), station_(std::move(station)), end_request_(end_request), timings_(timings) {
        directory_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory_.valid()) {
            unusable(std::strerror(errno));
        }
        // Without inotify the wait looks at the ticket ahead every unwatched_check_ms.
        watch_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }

    Descriptor take_watch() { return std::move(watch_); }

    // The directory for the turn to leave the queue through.
    Descriptor directory_copy() const {
        Descriptor copy(::fcntl(directory_.get(), F_DUPFD_CLOEXEC, 0));
        if (!copy.valid()) {
            unusable(std::strerror(errno));
        }
        return copy;
    }
    // The queue file the wait uses, once draw_ticket has found it.
    const std::string& queue() const { return queue_; }

    // Draws the next number and creates its ticket, flocked, every ticket present then ahead of
    // it. Returns the ticket and its number.
    std::pair<Descriptor, std::uint64_t> draw_ticket() {
        Descriptor numbering = lock_numbering();
        std::vector<std::uint64_t> present;
        const bool listed =
            for_each_ticket(directory_.get(), queue_,
                            [&](std::uint64_t number, const char*) { present.push_back(number); });
        if (!listed) {
            unusable(std::string("cannot list it (") + std::strerror(errno) + ")");
        }
        std::sort(present.begin(), present.end());
        ahead_.assign(present.begin(), present.end());
        const std::uint64_t highest = present.empty() ? 0 : present.back();
        for (std::uint64_t number = highest + 1;; ++number) {
            if (number > last_ticket_number || number - highest > planted_names_bound) {
                unusable("the ticket numbers of " + queue_ + " ran out");
            }
            // Written by its owner only, so that the owner's close (at death too) wakes the
            // waiters.
            Descriptor ticket(::openat(directory_.get(), ticket_name(queue_, number).c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       ticket_mode));
            if (!ticket.valid() && errno == EEXIST) {
                continue;  // a planted file that is no ticket holds the name
            }
            if (!ticket.valid()) {
                unusable(std::string("cannot create a lock file there (") + std::strerror(errno) +
                         ")");
            }
            ::fchmod(ticket.get(), ticket_mode);
            // Locked before the numbering lock goes: a later waiter never sees it unlocked.
            if (::flock(ticket.get(), LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::unlinkat(directory_.get(), ticket_name(queue_, number).c_str(), 0);
                unusable(std::string("cannot lock a file there (") + std::strerror(error) + ")");
            }
            return {std::move(ticket), number};
        }
    }

    // Sleeps until no ticket ahead is held. The stall bound is a deadline from the moment the
    // first of them (the holder) got its turn, or from the start of this wait when that was
    // earlier; the holder is looked at only when the deadline comes.
    void wait_for_no_one_ahead() {
        const int64_t started_ms = monotonic_now_ms();
        int64_t deadline_ms = started_ms;
        for (;;) {
            check_end_request(end_request_);
            if (!watch_nearest_living_ahead()) {
                return;
            }
            if (monotonic_now_ms() >= deadline_ms) {
                deadline_ms = holder_since(started_ms) + timings_.stall_ms;
                if (ahead_.empty()) {
                    return;  // the last ahead went while the holder was looked for
                }
                if (monotonic_now_ms() >= deadline_ms) {
                    throw TurnStalled("the station's holder did not change for " +
                                      std::to_string(timings_.stall_ms / 1000) + " seconds");
                }
            }
            sleep_until_ahead_goes(deadline_ms);
        }
    }

  private:
    [[noreturn]] void unusable(const std::string& why) const {
        throw LockDirectoryUnusable("lock directory " + path_ + ": " + why);
    }

    // The first queue file in the order every program looks (see queue_file_name) that can
    // serve, opened without following a link and made when missing. An existing file is opened
    // without O_CREAT, which fs.protected_regular refuses for another user's file in a sticky
    // directory; a missing one is created for every user whatever the umask.
    std::pair<Descriptor, std::string> open_queue_file() {
        const int directory = directory_.get();
        for (int index = 1, looks = 0;; ++looks) {
            if (looks > planted_names_bound) {
                unusable("no usable queue file among " + station_ + " and its " +
                         std::to_string(planted_names_bound) + " followers");
            }
            const std::string name = queue_file_name(station_, index);
            struct stat file {};
            if (::fstatat(directory, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    unusable(name + ": " + std::strerror(errno));
                }
                Descriptor made(::openat(directory, name.c_str(),
                                         O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         shared_mode));
                if (made.valid()) {
                    ::fchmod(made.get(), shared_mode);
                    return {std::move(made), name};
                }
                if (errno != EEXIST) {
                    unusable(std::string("cannot create a lock file there (") +
                             std::strerror(errno) + ")");
                }
                continue;  // another program made it first: looked at again
            }
            if (!serves_as_queue_file(file)) {
                ++index;  // planted: every program passes it over
                continue;
            }
            Descriptor fd(::openat(directory, name.c_str(), look_flags));
            if (!fd.valid() && errno == ENOENT) {
                continue;  // the last program to leave removed it: looked at again
            }
            if (!fd.valid() && !swapped_in(errno)) {
                unusable(name + ": " + std::strerror(errno));
            }
            if (fd.valid() && ::fstat(fd.get(), &file) == 0 && serves_as_queue_file(file)) {
                return {std::move(fd), name};
            }
            ++index;  // something else was put there after the look
        }
    }

    // Locks the queue's file, found anew when the one locked is no longer named so.
    Descriptor lock_numbering() {
        const int64_t started = monotonic_now_ms();
        for (;;) {
            auto [fd, name] = open_queue_file();
            while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR) {
                    unusable("cannot lock " + name + ": " + std::strerror(errno));
                }
                check_end_request(end_request_);
                if (milliseconds_since(started) >= timings_.stall_ms) {
                    throw TurnStalled(name + " stayed locked");
                }
                pollfd end{end_request_.descriptor(), POLLIN, 0};
                system_calls().poll(&end, 1, numbering_nap_ms);
            }
            // The last program to leave may have removed the file while this one waited for it.
            if (still_named(directory_.get(), name, fd.get())) {
                queue_ = name;
                return std::move(fd);
            }
        }
    }

    // Drops the tickets ahead that are gone, from the nearest, and watches the nearest one left
    // that a living program holds; false when none is left.
    bool watch_nearest_living_ahead() {
        while (!ahead_.empty()) {
            const std::uint64_t nearest = ahead_.back();
            const std::string name = ticket_name(queue_, nearest);
            if (watched_number_ != nearest) {
                unwatch();
                watched_number_ = nearest;
                // Watched before the look, so that its going after the look wakes this wait.
                if (watch_.valid()) {
                    watched_ = ::inotify_add_watch(watch_.get(), (path_ + "/" + name).c_str(),
                                                   ahead_events);
                }
            }
            if (still_held(name)) {
                return true;
            }
            unwatch();
            ahead_.pop_back();
        }
        return false;
    }

    // Whether a living program holds the ticket `name`. After its owner's descriptor was seen
    // closed, the lock goes a moment later: that moment is waited for.
    bool still_held(const std::string& name) {
        const bool closed = std::exchange(watched_closed_, false);
        const int64_t started = monotonic_now_ms();
        while (ticket_held(directory_.get(), name.c_str())) {
            if (!closed || milliseconds_since(started) >= closing_lock_wait_ms) {
                return true;
            }
            pollfd end{end_request_.descriptor(), POLLIN, 0};
            system_calls().poll(&end, 1, numbering_nap_ms);
            check_end_request(end_request_);
        }
        return false;
    }

    void unwatch() {
        if (watched_ >= 0) {
            ::inotify_rm_watch(watch_.get(), watched_);
        }
        watched_ = -1;
        watched_number_.reset();
        watched_closed_ = false;
    }

    // When the first living ticket ahead got its turn, not before `started_ms`: as its holder
    // wrote it, else now (it has only just got it, or never said).
    int64_t holder_since(int64_t started_ms) {
        while (!ahead_.empty() &&
               !ticket_held(directory_.get(), ticket_name(queue_, ahead_.front()).c_str())) {
            ahead_.pop_front();
        }
        const int64_t now = monotonic_now_ms();
        if (ahead_.empty()) {
            return now;
        }
        if (ahead_.front() != holder_) {
            holder_ = ahead_.front();
            const auto written = holding_since(directory_.get(), ticket_name(queue_, *holder_));
            holder_since_ms_ = std::clamp(written.value_or(now), started_ms, now);
        }
        return holder_since_ms_;
    }

    // Sleeps until the watched ticket goes, the deadline passes or the end is requested; without
    // a watch, for unwatched_check_ms at most.
    void sleep_until_ahead_goes(int64_t deadline_ms) {
        for (;;) {
            int left = static_cast<int>(
                std::clamp<int64_t>(deadline_ms - monotonic_now_ms(), 0, 24 * 3600 * 1000));
            if (watched_ < 0) {
                left = std::min({left, timings_.check_ms, unwatched_check_ms});
            }
            pollfd fds[2] = {{watch_.get(), POLLIN, 0}, {end_request_.descriptor(), POLLIN, 0}};
            if (left <= 0 || system_calls().poll(fds, 2, left) <= 0 ||
                (fds[1].revents & POLLIN) != 0 || watched_ < 0 || watched_went()) {
                return;
            }
        }
    }

    // Reads the watch's events; true when one is of the watched ticket (or events were lost).
    bool watched_went() {
        alignas(inotify_event) char buffer[4096];
        bool went = false;
        for (;;) {
            const ssize_t n = system_calls().read(watch_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return went || (n < 0 && errno != EAGAIN && errno != EINTR);
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) != 0 || event->wd == watched_) {
                    went = true;
                    watched_closed_ = watched_closed_ || (event->mask & IN_CLOSE_WRITE) != 0;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    const std::string& path_;
    std::string station_;  // the queue file's first name, from the station's key
    std::string queue_;
    EndRequest& end_request_;
    const TurnTimings& timings_;
    Descriptor directory_;
    Descriptor watch_;  // inotify: the nearest living ticket ahead
    int watched_ = -1;  // its watch, -1 while there is none
    std::optional<std::uint64_t> watched_number_;
    bool watched_closed_ = false;  // its owner's descriptor was closed
    // The tickets drawn before this wait's, oldest first. No ticket is ever drawn below one
    // present, so the queue ahead only shrinks.
    std::deque<std::uint64_t> ahead_;
    std::optional<std::uint64_t> holder_;  // the first living ticket ahead, when last looked at
    int64_t holder_since_ms_ = 0;
};

}  // namespace

std::string lock_directory(const Environment& environment, const std::string& package_directory) {
    if (auto named = environment.get("BRELON_LOCK_DIR"); named && !named->empty()) {
        return *named;
    }
    struct stat directory {};
    return ::lstat(package_directory.c_str(), &directory) == 0 && S_ISDIR(directory.st_mode)
               ? package_directory
               : std::string(default_lock_directory);
}

bool open_to_every_user(const std::string& directory) {
    struct stat found {};
    return ::stat(directory.c_str(), &found) == 0 && S_ISDIR(found.st_mode) &&
           (found.st_mode & S_IWOTH) != 0;
}

std::string tcp_station_key(std::string_view numeric_host, std::string_view port) {
    constexpr std::string_view mapped = "::ffff:";
    if (numeric_host.starts_with(mapped) &&
        numeric_host.find(':', mapped.size()) == std::string_view::npos &&
        numeric_host.find('.') != std::string_view::npos) {
        numeric_host.remove_prefix(mapped.size());
    }
    return "tcp-" + std::string(numeric_host) + "-" + std::string(port);
}

std::string device_station_key(unsigned major, unsigned minor) {
    return "dev-" + std::to_string(major) + "-" + std::to_string(minor);
}

StationTurn::StationTurn(Descriptor directory, std::string queue, std::uint64_t number,
                         Descriptor ticket, Descriptor watch)
    : directory_(std::move(directory)),
      queue_(std::move(queue)),
      number_(number),
      ticket_(std::move(ticket)),
      watch_(std::move(watch)) {}

StationTurn& StationTurn::operator=(StationTurn&& other) noexcept {
    if (this != &other) {
        leave();
        directory_ = std::move(other.directory_);
        queue_ = std::move(other.queue_);
        number_ = other.number_;
        ticket_ = std::move(other.ticket_);
        watch_ = std::move(other.watch_);
    }
    return *this;
}

void StationTurn::leave() noexcept {
    if (!ticket_.valid()) {
        return;
    }
    const int directory = directory_.get();
    // Removing the ticket is what wakes the next waiter; it is gone before the lock is.
    ::unlinkat(directory, ticket_name(queue_, number_).c_str(), 0);
    ticket_.reset();
    // Under the queue file's lock, so that no ticket is being made meanwhile, the dead
    // programs' tickets go, and the last to leave removes the queue's file too: the directory
    // keeps no file for a station nobody waits for.
    Descriptor numbering(::openat(directory, queue_.c_str(), look_flags));
    if (numbering.valid() && lock_briefly(numbering.get()) &&
        still_named(directory, queue_, numbering.get()) &&
        !living_tickets_remain(directory, queue_, number_)) {
        ::unlinkat(directory, queue_.c_str(), 0);
    }
}

StationTurn wait_for_turn(const std::string& directory, std::string_view key,
                          EndRequest& end_request, const TurnTimings& timings) {
    check_end_request(end_request);
    QueueWait wait(directory, sanitised(key), end_request, timings);
    Descriptor directory_for_turn = wait.directory_copy();
    auto [ticket, number] = wait.draw_ticket();
    StationTurn turn(std::move(directory_for_turn), wait.queue(), number, std::move(ticket),
                     Descriptor());
    wait.wait_for_no_one_ahead();
    note_holding_since(turn.ticket_.get(), monotonic_now_ms());
    turn.watch_ = wait.take_watch();
    return turn;
}

}  // namespace brelon::platform
