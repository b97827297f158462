#include "support/fakes.h"

#include <cmath>
#include <stdexcept>

#include "platform/failures.h"

namespace brelon::testing {

std::optional<std::string> MemoryFileSystem::find(std::string_view dos_name) const {
    auto same = [&](const std::string& name) {
        if (name.size() != dos_name.size()) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(name[i])) !=
                std::toupper(static_cast<unsigned char>(dos_name[i]))) {
                return false;
            }
        }
        return true;
    };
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

void FakeClock::set_time(int hour, int minute, int second) {
    reading_.hour = hour;
    reading_.minute = minute;
    reading_.second = second;
    reading_.seconds_since_midnight = hour * 3600.0 + minute * 60.0 + second;
}

void FakeClock::set_date(int year, int month, int day) {
    reading_.year = year;
    reading_.month = month;
    reading_.day = day;
}

void FakeClock::wait_for_input(std::span<const int>, int milliseconds) {
    if (waited_ > 36000) {
        throw std::runtime_error("the fake clock waited ten hours: a key nobody will press?");
    }
    advance(milliseconds / 1000.0);
}

void FakeClock::advance(double seconds) {
    if (seconds <= 0) {
        seconds = 0.001;
    }
    waited_ += seconds;
    double t = reading_.seconds_since_midnight + seconds;
    if (t >= 86400) {
        t -= 86400;
        reading_.day += 1;
    }
    reading_.seconds_since_midnight = t;
    int whole = static_cast<int>(std::floor(t));
    reading_.hour = whole / 3600;
    reading_.minute = whole / 60 % 60;
    reading_.second = whole % 60;
}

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

int FakeSerialLine::serial_data_waiting() {
    if (!carrier_) {
        throw station::CarrierLost();
    }
    return incoming_.empty() ? 0 : 1;
}

uint8_t FakeSerialLine::serial_read_byte() {
    char byte = incoming_.front();
    incoming_.pop_front();
    return static_cast<uint8_t>(byte);
}

int FakeSerialLine::serial_send_byte(uint8_t byte) {
    if (!carrier_) {
        return 0;
    }
    sent_ += static_cast<char>(byte);
    return 1;
}

void FakeSerialLine::serial_send_text(std::string_view text) {
    if (!carrier_) {
        throw station::CarrierLost();
    }
    sent_ += text;
}

std::string FakeKeyboard::take_key() {
    if (keys_.empty()) {
        return {};
    }
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
}

}  // namespace brelon::testing
