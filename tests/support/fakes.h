// In-process stand-ins for the platform: a file system in memory, a clock the test moves,
// a console that records what was printed, a keyboard fed by the test.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "station/serial_line.h"

namespace brelon::testing {

class MemoryFileSystem final : public platform::FileSystem {
  public:
    void add(const std::string& name, std::string contents) { files_[name] = std::move(contents); }
    void add_directory(const std::string& name) { directories_.insert(name); }
    std::optional<std::string> find(std::string_view dos_name) const override;
    std::unique_ptr<platform::TextFile> open_text(const std::string& name) const override;

  private:
    std::map<std::string, std::string> files_;
    std::set<std::string> directories_;
};

// A clock that stands still until the test or a wait moves it.
class FakeClock final : public platform::Clock {
  public:
    platform::ClockReading now() const override { return reading_; }
    // Every wait and advance moves it; setting the time of day does not.
    int64_t monotonic_ms() const override { return static_cast<int64_t>(waited_ * 1000 + 0.5); }
    // Moves the clock on; after ten hours of waiting it throws, so that a test whose door waits
    // for a key nobody will press fails instead of hanging.
    void wait_for_input(std::span<const int>, int milliseconds) override;
    void set_time(int hour, int minute, int second = 0);
    void set_date(int year, int month, int day);
    void advance(double seconds);
    double waited() const { return waited_; }

  private:
    platform::ClockReading reading_{2026, 12, 22, 12, 0, 0, 12 * 3600.0};
    double waited_ = 0;
};

// Records what the door printed on its console, as text with "\n" for line ends.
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
    }
    void confine_scrolling(int top, int bottom) override;
    void release_scrolling() override { log_ += "<release>"; }

    const std::string& text() const { return text_; }  // printed text and line ends only
    const std::string& log() const { return log_; }    // with every operation marked
    int foreground() const { return foreground_; }
    int background() const { return background_; }

  private:
    std::string text_;
    std::string log_;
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

// The caller's line: records what was sent, hands out what the test queued. With the carrier
// dropped, sends give up and a data-waiting check raises the carrier-loss event.
class FakeSerialLine final : public station::SerialLine {
  public:
    int serial_data_waiting() override;
    bool serial_wait_data(int, int) override { return serial_data_waiting() != 0; }
    uint8_t serial_read_byte() override;
    int serial_send_byte(uint8_t byte) override;
    void serial_send_text(std::string_view text) override;
    int receive_descriptor() const override { return -1; }

    void queue(std::string_view bytes) {
        incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    }
    void drop_carrier() { carrier_ = false; }
    const std::string& sent() const { return sent_; }
    void clear_sent() { sent_.clear(); }

  private:
    std::deque<char> incoming_;
    std::string sent_;
    bool carrier_ = true;
};

// A station that answers every command (a line ended by CR LF) at once with what `answer`
// gives for it, and keeps every byte and command it was sent.
class AnsweringStation final : public station::SerialLine {
  public:
    // Its waits for an answer pass on `clock`.
    AnsweringStation(std::function<std::string(const std::string&)> answer, platform::Clock& clock)
        : answer_(std::move(answer)), clock_(clock) {}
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
        partial_ += text;
        for (std::size_t end; (end = partial_.find("\r\n")) != std::string::npos;) {
            std::string command = partial_.substr(0, end);
            partial_.erase(0, end + 2);
            commands_.push_back(command);
            std::string reply = answer_(command);
            waiting_.insert(waiting_.end(), reply.begin(), reply.end());
        }
    }
    int receive_descriptor() const override { return -1; }
    void queue(std::string_view bytes) {
        waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    }

    const std::vector<std::string>& commands() const { return commands_; }
    const std::string& sent() const { return sent_; }

  private:
    std::function<std::string(const std::string&)> answer_;
    platform::Clock& clock_;
    std::deque<char> waiting_;
    std::string partial_;
    std::string sent_;
    std::vector<std::string> commands_;
};

// Everything a door or utility needs, fake, in one place.
struct FakePlatform {
    MemoryFileSystem files;
    FakeClock clock;
    RecordingConsole console;
    FakeKeyboard keyboard;
    platform::MapEnvironment environment;
    platform::NoEndRequest end_request;
    platform::Platform platform{console, keyboard, clock, files, environment, end_request};
};

}  // namespace brelon::testing
