#include "door/shared_readings.h"

#include <cstdio>
#include <ctime>

namespace brelon::door {

SharedReadings::SharedReadings(platform::Platform& platform, const config::DoorConfig& config)
    : platform_(platform), max_age_seconds_(config.readings_age_seconds) {
    if (config.readings_store.empty()) {
        return;
    }
    store::OpenedStore opened = store::open_readings_store(config.readings_store);
    if (!opened.store) {
        tell("Readings store " + config.readings_store +
             " (READINGS=) cannot be used: " + opened.reason + ".");
        return;
    }
    store_ = std::move(opened.store);
}

void SharedReadings::tell(const std::string& text) {
    platform::Console& console = platform_.console;
    console.end_line();
    console.print(" " + text);
    console.end_line();
    platform_.log.write(text);
}

const std::optional<store::StoredReadings>& SharedReadings::stored() {
    if (!read_) {
        store::ReadOutcome outcome = store_->read();
        store_unreachable_ = outcome.reason.starts_with("broker unreachable");
        if (!outcome.readings && !outcome.reason.starts_with("no readings") &&
            outcome.reason != told_reason_) {
            tell("Readings from " + store_->description() + ": " + outcome.reason + ".");
            told_reason_ = outcome.reason;
        }
        read_ = std::move(outcome.readings);
    }
    return *read_;
}

std::optional<store::StoredReadings> SharedReadings::fresh(
    std::chrono::system_clock::time_point now) {
    if (!store_ || max_age_seconds_ <= 0) {
        return std::nullopt;
    }
    const std::optional<store::StoredReadings>& got = stored();
    if (!got || !store::is_fresh(got->taken, now, std::chrono::seconds(max_age_seconds_))) {
        return std::nullopt;
    }
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - got->taken);
    tell("Readings from " + store_->description() + ", taken " + local_time_text(got->taken) +
         " (" + std::to_string(age.count()) + " s old): the station is not asked.");
    return got;
}

std::optional<store::StoredReadings> SharedReadings::fresh_again(
    std::chrono::system_clock::time_point now) {
    if (!read_ || store_unreachable_) {
        return std::nullopt;  // never looked, or it would cost the broker's bound once more
    }
    read_.reset();
    return fresh(now);
}

void SharedReadings::keep(const readings::StationReadings& readings,
                          std::chrono::system_clock::time_point taken) {
    if (!store_) {
        return;
    }
    store::WriteOutcome outcome = store_->write({readings, taken});
    if (!outcome.written) {
        tell("Readings not kept in " + store_->description() + ": " + outcome.reason + ".");
    }
}

std::optional<store::StoredReadings> SharedReadings::last_good(
    std::chrono::system_clock::time_point now) {
    if (!store_) {
        return std::nullopt;
    }
    const std::optional<store::StoredReadings>& got = stored();
    if (!got || !store::is_fresh(got->taken, now, last_good_bound)) {
        return std::nullopt;
    }
    return got;
}

std::string local_time_text(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m-%d-%Y %H:%M:%S", &local);
    return text;
}

}  // namespace brelon::door
