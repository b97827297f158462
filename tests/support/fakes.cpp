/*
 * Keeps files, clock, console, keyboard and serial lines in memory, so that tests run without real
 * waiting. Waits, empty reads and held sends all pass by moving a FakeClock. What is sent to a
 * line with answers goes through StationAnswers, and the replies join that line's incoming bytes
 * for a later receive. An endpoint only refers to its line and clock, so the opener and the clock
 * must outlive it.
 */
#include "support/fakes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "platform/failures.h"

namespace brelon::testing {

std::optional<std::string> MemoryFileSystem::find(std::string_view dos_name) const {
    auto same = [&](const std::string& name) {
        if (name.size() != dos_name.size()) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            // The casts are needed because toupper is undefined for negative values, which a plain
            // char above 127 may have.
            if (std::toupper(static_cast<unsigned char>(name[i])) !=
                std::toupper(static_cast<unsigned char>(dos_name[i]))) {
                return false;
            }
        }
        return true;
    };
    // An exact spelling wins before case is ignored: with A.TXT and a.txt both added, a search for
    // a.txt returns a.txt although A.TXT comes first in the map. Directories are searched last.
    for (const auto& [name, contents] : files_) {
        if (name == dos_name) {
            return name;
        }
    }
    for (const auto& [name, contents] : files_) {
        if (same(name)) {
            return name;
        }
    }
    for (const std::string& name : directories_) {
        if (same(name)) {
            return name;
        }
    }
    return std::nullopt;
}

// Looks the name up by exact case, so a name typed by a user has to go through find() first. A
// directory fails with an access error, not as a missing file.
std::unique_ptr<platform::TextFile> MemoryFileSystem::open_text(const std::string& name) const {
    if (directories_.count(name) != 0) {
        platform::raise_failure(platform::failure::path_file_access_error, name);
    }
    auto found = files_.find(name);
    if (found == files_.end()) {
        platform::raise_failure(platform::failure::file_not_found, name);
    }
    return std::make_unique<platform::MemoryTextFile>(found->second);
}

// Both limits are tested before the wait is counted or passes, so a refused wait changes neither
// waits_ nor the time.
void FakeClock::count_wait(int milliseconds) {
    if (waited_ > 36000) {
        throw std::runtime_error("the fake clock waited ten hours: a key nobody will press?");
    }
    if (milliseconds < 0) {
        throw std::runtime_error("the fake clock would wait for ever: a key nobody will press?");
    }
    ++waits_;
}

bool FakeClock::step_within(double seconds) const {
    return step_ && waited_ + seconds >= step_->at_waited;
}

// Moves to the moment of the step before setting the time of day, since advance() would otherwise
// shift the new time. A step whose moment has already passed takes effect without moving waited_
// back.
void FakeClock::take_step() {
    const Step step = *step_;
    step_.reset();
    if (step.at_waited > waited_) {
        advance(step.at_waited - waited_);
    }
    set_time_of_day(step.seconds_since_midnight);
}

void FakeClock::wait_for_input(std::span<const int>, int milliseconds) {
    count_wait(milliseconds);
    // The end is fixed before the step is taken. With 10 s waited, a step at 12 and a wait of 5000
    // ms, end is 15: 2 s pass, the time of day is set, and the other 3 s run on from the new time.
    const double end = waited_ + milliseconds / 1000.0;
    if (step_within(milliseconds / 1000.0)) {
        take_step();  // a wait on the monotonic clock goes on past a step
        if (end > waited_) {
            advance(end - waited_);
        }
        return;
    }
    advance(milliseconds / 1000.0);
}

void FakeClock::wait_for_input_or_wall(std::span<const int> fds, int milliseconds,
                                       std::chrono::system_clock::time_point wall_deadline) {
    const int to_wall = platform::wall_ms_until(wall_now(), wall_deadline);
    // A negative wait leaves the wall deadline as the only bound; otherwise the shorter one holds,
    // so 500 ms with 200 ms to the deadline waits 200.
    const int bound = milliseconds < 0 ? to_wall : std::min(milliseconds, to_wall);
    if (!step_within(bound / 1000.0)) {
        wait_for_input(fds, bound);
        return;
    }
    // Counted here because this path does not go through wait_for_input(), which counts the wait
    // on the other one.
    count_wait(bound);
    take_step();  // as the kernel's timer is cancelled by a step: the wait ends there
}

void FakeClock::step_time_of_day_at(double at_waited, double seconds_since_midnight) {
    step_ = Step{at_waited, seconds_since_midnight};
}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
    std::tm local{};
    local.tm_year = reading_.year - 1900;
    local.tm_mon = reading_.month - 1;
    local.tm_mday = reading_.day;
    local.tm_isdst = -1;
    // mktime also puts right a day past the end of the month, which advance() can leave: 32
    // December becomes 1 January.
    const double midnight = static_cast<double>(std::mktime(&local));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(midnight + reading_.seconds_since_midnight)));
}

void FakeClock::advance(double seconds) {
    // Even a wait of zero moves the clock by a millisecond, so a loop of such waits still makes
    // time pass and can reach the ten-hour limit.
    if (seconds <= 0) {
        seconds = 0.001;
    }
    waited_ += seconds;
    if (frozen_) {
        return;
    }
    double t = reading_.seconds_since_midnight + seconds;
    // Past midnight the seconds start again on the next day: 86399.5 plus 1 gives 0.5.
    if (t >= 86400) {
        t -= 86400;
        reading_.day += 1;
    }
    set_time_of_day(t);
}

void FakeClock::set_time_of_day(double seconds_since_midnight) {
    reading_.seconds_since_midnight = seconds_since_midnight;
    // Only the clock fields are rounded down; 45296.7 reads as 12:34:56 while
    // seconds_since_midnight keeps the fraction.
    int whole = static_cast<int>(std::floor(seconds_since_midnight));
    reading_.hour = whole / 3600;
    reading_.minute = whole / 60 % 60;
    reading_.second = whole % 60;
}

// Marks like this go to log_ alone, so text() holds nothing but printed text.
void RecordingConsole::move_cursor(int row, int column) {
    log_ += "<at " + std::to_string(row) + "," + std::to_string(column) + ">";
}

void RecordingConsole::set_colours(int foreground, int background) {
    foreground_ = foreground;
    background_ = background;
    log_ += "<colour " + std::to_string(foreground) + "/" + std::to_string(background) + ">";
}

void RecordingConsole::confine_scrolling(int top, int bottom) {
    log_ += "<scroll " + std::to_string(top) + "-" + std::to_string(bottom) + ">";
}

// A byte must be waiting, as front() on an empty deque is undefined.
uint8_t FakeSerialLine::serial_read_byte() {
    char byte = incoming_.front();
    incoming_.pop_front();
    return static_cast<uint8_t>(byte);
}

// An unfinished command stays in partial_ for the next call, even when CR and LF arrive apart:
// "AB" gives no reply, then "C\r\nD" answers ABC and keeps D.
std::string StationAnswers::take(std::string_view bytes) {
    partial_ += bytes;
    std::string replies;
    for (std::size_t end; (end = partial_.find("\r\n")) != std::string::npos;) {
        std::string command = partial_.substr(0, end);
        partial_.erase(0, end + 2);
        commands_.push_back(command);
        replies += answer_(command);
    }
    return replies;
}

namespace {

constexpr char xon = 0x11;
constexpr char xoff = 0x13;

// One opening of a fake line. Hands out one byte a read, taking the flow-control bytes that
// arrived right behind it, so that a key and the XOFF after it come in together.
class FakeLineEndpoint final : public platform::Endpoint {
  public:
    FakeLineEndpoint(FakeLine& line, FakeClock& clock, bool xon_xoff)
        : line_(line), clock_(clock), xon_xoff_(xon_xoff) {
        // Each opening replaces whatever was still queued with the server's text.
        if (line_.server_closes_saying) {
            line_.incoming = *line_.server_closes_saying;
        }
    }

    std::size_t receive(std::span<char> buffer, int wait_us, int) override {
        // Taken before the read so that a leading XOFF is not handed out as data, and again after
        // it: from A, XOFF, B the caller gets A with the flow already stopped, and B stays queued.
        take_flow_control();
        if (line_.incoming.empty() || buffer.empty()) {
            clock_.advance(wait_us / 1e6);
            return 0;
        }
        buffer[0] = line_.incoming[0];
        line_.incoming.erase(0, 1);
        take_flow_control();
        return 1;
    }
    std::size_t send(std::string_view bytes, int hold_ms, bool, int) override {
        // An XON that has arrived is not looked at here; the flow starts again once receive()
        // takes it or the test clears flow_stopped.
        if (line_.flow_stopped) {
            ++line_.held_sends;
            clock_.advance(hold_ms / 1000.0);
            return 0;
        }
        line_.sent += bytes;
        if (line_.answers) {
            line_.incoming += line_.answers->take(bytes);
        }
        return bytes.size();
    }
    bool carrier() override { return line_.carrier; }
    // As a modem line's DCD: nothing but asking tells it dropped.
    bool carrier_needs_asking() const override { return true; }
    int receive_descriptor() const override { return -1; }
    // The line counts as gone only after the server's text has been read to its end.
    bool peer_gone() const override { return line_.server_closes_saying && line_.incoming.empty(); }
    // A line a serial server closes is its network connection.
    bool is_network_connection() const override {
        return line_.server_closes_saying.has_value() && line_.networked;
    }

  private:
    void take_flow_control() {
        // Stops at the first data byte, and the last control byte of a run decides: XOFF then XON
        // leaves the line flowing. Without XON/XOFF both bytes are plain data.
        while (xon_xoff_ && !line_.incoming.empty() &&
               (line_.incoming[0] == xon || line_.incoming[0] == xoff)) {
            line_.flow_stopped = line_.incoming[0] == xoff;
            line_.incoming.erase(0, 1);
        }
    }

    FakeLine& line_;
    FakeClock& clock_;
    bool xon_xoff_;
};

}  // namespace

std::unique_ptr<platform::Endpoint> FakeEndpointOpener::open(const std::string& name,
                                                             const platform::LineSettings& settings,
                                                             const platform::TurnWait* exclusive) {
    // Recorded before the look-up, so attempts on unknown names appear in openings() too.
    openings_.push_back({name, settings, exclusive != nullptr});
    auto found = lines_.find(name);
    if (found == lines_.end()) {
        throw platform::EndpointUnavailable("no such device");
    }
    // The endpoint keeps a reference into lines_, which stays valid when further lines are added
    // because a map does not move its elements.
    return std::make_unique<FakeLineEndpoint>(found->second, clock_, settings.xon_xoff);
}

std::unique_ptr<platform::Endpoint> FakeEndpointOpener::dead_line() {
    dead_.carrier = false;
    return std::make_unique<FakeLineEndpoint>(dead_, clock_, false);
}

std::vector<std::string> FakeEndpointOpener::opened_names() const {
    std::vector<std::string> names;
    for (const Opening& opening : openings_) {
        names.push_back(opening.name);
    }
    return names;
}

// An empty string means that no key is waiting.
std::string FakeKeyboard::take_key() {
    if (keys_.empty()) {
        return {};
    }
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
}

PipeEndRequest::PipeEndRequest() {
    int fds[2];
    // Non-blocking, so that request() cannot hang on a full pipe however often it is called.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_end_.reset(fds[0]);
        write_end_.reset(fds[1]);
    }
}

void PipeEndRequest::request() {
    (void)!::write(write_end_.get(), "x", 1);
}

// Polls without waiting and leaves the byte in the pipe, so once requested the answer stays true
// and the descriptor stays readable.
bool PipeEndRequest::requested() {
    ++asked_;
    pollfd p{read_end_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace brelon::testing
