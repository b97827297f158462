/*
 * Lets a session use readings that some node stored earlier, through one store that may be absent.
 * fresh() and last_good() both judge the copy that stored() reads on first use and holds in read_,
 * so calling both reads the store once. fresh_again() drops that copy and looks again, while
 * keep() writes without touching it. Without a store each of these returns empty or does nothing.
 */
#include "store/readings_sharing.h"

#include <ctime>

namespace brelon::store {

namespace {

// The store `name` names, or none: told why when it cannot be used.
std::unique_ptr<ReadingsStore> opened_store(std::string_view name,
                                            const ReadingsSharing::Tell& tell) {
    if (name.empty()) {
        return nullptr;
    }
    OpenedStore opened = open_readings_store(name);
    if (!opened.store) {
        tell("Readings store " + std::string(name) +
             " (READINGS=) cannot be used: " + opened.reason + ".");
    }
    return std::move(opened.store);
}

}  // namespace

// `tell` is copied into the last argument, not moved: arguments are evaluated in no fixed order,
// and opened_store() may still have to call it.
ReadingsSharing::ReadingsSharing(std::string_view store_name, std::chrono::seconds max_age,
                                 Tell tell)
    : ReadingsSharing(opened_store(store_name, tell), max_age, tell) {}

ReadingsSharing::ReadingsSharing(std::unique_ptr<ReadingsStore> store, std::chrono::seconds max_age,
                                 Tell tell)
    : store_(std::move(store)), max_age_(max_age), tell_(std::move(tell)) {}

// Needs a store, so callers check store_ first. The reference points into read_ and is good only
// until fresh_again() resets it.
const std::optional<StoredReadings>& ReadingsSharing::stored() {
    if (!read_) {
        ReadOutcome outcome = store_->read();
        broker_unreachable_ = outcome.trouble == Trouble::broker_unreachable;
        // An empty store is the normal start of a shared store: nothing to tell.
        const bool worth_telling =
            outcome.trouble != Trouble::none && outcome.trouble != Trouble::no_readings;
        if (worth_telling && outcome.reason != told_reason_) {
            tell_("Readings from " + store_->description() + ": " + outcome.reason + ".");
            told_reason_ = outcome.reason;
        }
        // A read that found nothing still fills the outer optional, with an empty one inside, so a
        // failure is remembered and not paid for again.
        read_ = std::move(outcome.readings);
    }
    return *read_;
}

std::optional<StoredReadings> ReadingsSharing::fresh(TimePoint now) {
    // Tested before stored(), so a maximum age of 0 costs no read here.
    if (!store_ || max_age_ <= std::chrono::seconds::zero()) {
        return std::nullopt;
    }
    const std::optional<StoredReadings>& got = stored();
    if (!got || !is_fresh(got->taken, now, max_age_)) {
        return std::nullopt;
    }
    // Not negative, as is_fresh() refused future times. The cast drops the fraction: 59.9 s is
    // told as 59.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - got->taken);
    tell_("Readings from " + store_->description() + ", taken " + local_time_text(got->taken) +
          " (" + std::to_string(age.count()) + " s old): the station is not asked.");
    return got;
}

std::optional<StoredReadings> ReadingsSharing::fresh_again(TimePoint now) {
    if (!read_ || broker_unreachable_) {
        return std::nullopt;  // never looked, or it would cost the broker's bound once more
    }
    read_.reset();
    return fresh(now);
}

void ReadingsSharing::keep(const readings::StationReadings& readings, TimePoint taken) {
    if (!store_) {
        return;
    }
    const WriteOutcome outcome = store_->write({readings, taken});
    if (!outcome.written) {
        tell_("Readings not kept in " + store_->description() + ": " + outcome.reason + ".");
    }
}

std::optional<StoredReadings> ReadingsSharing::last_good(TimePoint now) {
    if (!store_) {
        return std::nullopt;
    }
    // Readings too old for max_age_ in fresh() can still pass the 24 hours here.
    const std::optional<StoredReadings>& got = stored();
    if (!got || !is_fresh(got->taken, now, last_good_bound)) {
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

}  // namespace brelon::store
