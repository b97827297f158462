// In-process stand-ins for the platform: a file system in memory, a clock the test moves,
// a console that records what was printed, a keyboard fed by the test, serial lines in memory
// that a real serial kit opens by name.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "station/serial_line.h"

namespace brelon::testing {

class MemoryFileSystem final : public platform::FileSystem {
  public:
    void add(const std::string& name, std::string contents) { files_[name] = std::move(contents); }
    void add_directory(const std::string& name) { directories_.insert(name); }
    std::optional<std::string> find(std::string_view dos_name) const override;
    std::unique_ptr<platform::TextFile> open_text(const std::string& name) const override;
    std::string directory() const override { return "/memory"; }

  private:
    std::map<std::string, std::string> files_;
    std::set<std::string> directories_;
};

// A clock that stands still until the test or a wait moves it. Its time of day moves with it
// unless the test freezes it or sets it; the monotonic clock only ever moves on.
class FakeClock final : public platform::Clock {
  public:
    platform::ClockReading now() const override { return reading_; }
    // Every wait and advance moves it; setting the time of day does not.
    int64_t monotonic_ms() const override { return static_cast<int64_t>(waited_ * 1000 + 0.5); }
    // The time of day read as local time.
    std::chrono::system_clock::time_point wall_now() const override;
    // Moves the clock on; after ten hours of waiting it throws, so that a test whose door waits
    // for a key nobody will press fails instead of hanging.
    // A wait of -1 (for ever) throws at once: nothing in process would ever end it.
    void wait_for_input(std::span<const int>, int milliseconds) override;
    // Sleeps to the wall deadline as the system's timer does: no bound of its own, and a step
    // of the time of day (step_time_of_day_at) ends the sleep.
    void wait_for_input_or_wall(std::span<const int> fds, int milliseconds,
                                std::chrono::system_clock::time_point wall_deadline) override;
    void advance(double seconds);
    double waited() const { return waited_; }
    long waits() const { return waits_; }  // calls of wait_for_input

    // A frozen time of day stays as it is while the clock moves on.
    void freeze_time_of_day(bool frozen) { frozen_ = frozen; }
    // Sets the time of day (seconds since midnight, on the same date), as an operator setting
    // the clock back or forward would.
    void set_time_of_day(double seconds_since_midnight);
    // Sets the time of day once the clock has waited `at_waited` seconds in all, as an operator
    // or NTP stepping the clock while the program sleeps.
    void step_time_of_day_at(double at_waited, double seconds_since_midnight);

  private:
    struct Step {
        double at_waited;
        double seconds_since_midnight;
    };
    void count_wait(int milliseconds);
    bool step_within(double seconds) const;
    void take_step();

    std::optional<Step> step_;
    platform::ClockReading reading_{2026, 12, 22, 12, 0, 0, 12 * 3600.0};
    double waited_ = 0;
    long waits_ = 0;
    bool frozen_ = false;
};

// Records what the door printed on its console, as text with "\n" for line ends, and what of
// it had been flushed.
class RecordingConsole final : public platform::Console {
  public:
    void clear_screen() override { log_ += "<clear>"; }
    void move_cursor(int row, int column) override;
    void set_colours(int foreground, int background) override;
    void print(std::string_view text) override {
        text_ += text;
        log_ += text;
    }
    void end_line() override {
        text_ += "\n";
        log_ += "\n";
        flushed_ = text_.size();
    }
    void end_line_unflushed() override {
        text_ += "\n";
        log_ += "\n";
    }
    void confine_scrolling(int top, int bottom) override;
    void release_scrolling() override { log_ += "<release>"; }
    void flush() override {
        flushed_ = text_.size();
        ++flushes_;
    }

    const std::string& text() const { return text_; }  // printed text and line ends only
    // What was printed since the last flush (line ends write on their own, but for
    // end_line_unflushed).
    std::string_view unflushed() const { return std::string_view(text_).substr(flushed_); }
    int flushes() const { return flushes_; }         // calls of flush()
    const std::string& log() const { return log_; }  // with every operation marked
    int foreground() const { return foreground_; }
    int background() const { return background_; }

  private:
    std::string text_;
    std::string log_;
    std::size_t flushed_ = 0;
    int flushes_ = 0;
    int foreground_ = 7;
    int background_ = 0;
};

class FakeKeyboard final : public platform::Keyboard {
  public:
    std::string take_key() override;
    int descriptor() const override { return present_ ? 0 : -1; }
    void press(std::string key) { keys_.push_back(std::move(key)); }
    void set_present(bool present) { present_ = present; }

  private:
    std::deque<std::string> keys_;
    bool present_ = true;
};

// The caller's line for the terminal alone: records what was sent, hands out what the test
// queued.
class FakeSerialLine final : public station::SerialLine {
  public:
    int serial_data_waiting() override { return incoming_.empty() ? 0 : 1; }
    bool serial_wait_data(int, int) override { return serial_data_waiting() != 0; }
    uint8_t serial_read_byte() override;
    int serial_send_byte(uint8_t byte) override {
        sent_ += static_cast<char>(byte);
        return 1;
    }
    void serial_send_text(std::string_view text) override { sent_ += text; }
    int receive_descriptor() const override { return -1; }

    void queue(std::string_view bytes) {
        incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    }
    const std::string& sent() const { return sent_; }
    void clear_sent() { sent_.clear(); }

  private:
    std::deque<char> incoming_;
    std::string sent_;
};

// Splits what a station is sent into commands (lines ended by CR LF) and answers each with
// what `answer` gives for it; keeps the commands in order.
class StationAnswers {
  public:
    explicit StationAnswers(std::function<std::string(const std::string&)> answer)
        : answer_(std::move(answer)) {}
    // The replies to the commands that `bytes` completes.
    std::string take(std::string_view bytes);
    const std::vector<std::string>& commands() const { return commands_; }

  private:
    std::function<std::string(const std::string&)> answer_;
    std::string partial_;
    std::vector<std::string> commands_;
};

// A station that answers every command (a line ended by CR LF) at once with what `answer`
// gives for it, and keeps every byte and command it was sent.
class AnsweringStation final : public station::SerialLine {
  public:
    // Its waits for an answer pass on `clock`.
    AnsweringStation(std::function<std::string(const std::string&)> answer, platform::Clock& clock)
        : answers_(std::move(answer)), clock_(clock) {}
    int serial_data_waiting() override { return waiting_.empty() ? 0 : 1; }
    bool serial_wait_data(int wait_ms, int) override {
        if (waiting_.empty()) {
            clock_.wait_for_input({}, wait_ms);
        }
        return !waiting_.empty();
    }
    uint8_t serial_read_byte() override {
        char byte = waiting_.front();
        waiting_.pop_front();
        return static_cast<uint8_t>(byte);
    }
    int serial_send_byte(uint8_t byte) override {
        serial_send_text(std::string(1, static_cast<char>(byte)));
        return 1;
    }
    void serial_send_text(std::string_view text) override {
        sent_ += text;
        queue(answers_.take(text));
    }
    int receive_descriptor() const override { return -1; }
    void queue(std::string_view bytes) {
        waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    }

    const std::vector<std::string>& commands() const { return answers_.commands(); }
    const std::string& sent() const { return sent_; }

  private:
    StationAnswers answers_;
    platform::Clock& clock_;
    std::deque<char> waiting_;
    std::string sent_;
};

// A serial line in memory, kept across openings as a device is. The test queues what arrives
// and reads what was sent; with `answers` set the line plays a station. Opened with XON/XOFF,
// an XOFF arriving stops its sends as flow control does (an XON lets them go): a stopped send
// takes nothing and gives up after the hold it was allowed, which passes on the fake clock.
struct FakeLine {
    std::string incoming;
    std::string sent;
    bool carrier = true;
    bool flow_stopped = false;
    int held_sends = 0;  // sends that gave up held
    std::optional<StationAnswers> answers;
    // A serial server that closes every connection at once: each opening brings this text,
    // then the line is gone.
    std::optional<std::string> server_closes_saying;
    // Whether that line is a network connection, where a serial server speaks; false plays a
    // station's own line that vanishes after what it said.
    bool networked = true;
};

// Opens the fake lines the test added, by name (any other name cannot be opened), and records
// every opening. Waits on a line (a poll with nothing waiting, a held send) pass on `clock`.
class FakeEndpointOpener final : public platform::EndpointOpener {
  public:
    struct Opening {
        std::string name;
        platform::LineSettings settings;
        bool exclusive;
    };

    explicit FakeEndpointOpener(FakeClock& clock) : clock_(clock) {}
    // The line named `name`, added when it is new.
    FakeLine& line(const std::string& name) { return lines_[name]; }
    std::unique_ptr<platform::Endpoint> open(const std::string& name,
                                             const platform::LineSettings& settings,
                                             const platform::TurnWait* exclusive) override;
    std::unique_ptr<platform::Endpoint> dead_line() override;
    const std::vector<Opening>& openings() const { return openings_; }
    // The names opened, in order.
    std::vector<std::string> opened_names() const;

  private:
    FakeClock& clock_;
    std::map<std::string, FakeLine> lines_;
    FakeLine dead_;
    std::vector<Opening> openings_;
};

// Everything a door or utility needs, fake, in one place.
// An end request whose descriptor becomes readable when it is asked for (from any thread), as
// the signal descriptor does when SIGTERM comes; it counts how often it was asked whether.
class PipeEndRequest final : public platform::EndRequest {
  public:
    PipeEndRequest();
    void request();
    bool requested() override;
    int descriptor() const override { return read_end_.get(); }
    int asked() const { return asked_; }

  private:
    platform::Descriptor read_end_;
    platform::Descriptor write_end_;
    int asked_ = 0;
};

struct FakePlatform {
    MemoryFileSystem files;
    FakeClock clock;
    RecordingConsole console;
    FakeKeyboard keyboard;
    platform::MapEnvironment environment;
    platform::NoEndRequest end_request;
    platform::MemoryLog log;
    platform::Platform platform{console, keyboard, clock, files, environment, end_request, log};
};

}  // namespace brelon::testing
