/*
 * Collects the bridge's own answers to the station's query and hands them to a writer thread
 * through a single slot, pending_, where a newer set replaces one not yet begun. The mutex guards
 * that slot, writing_, stopping_ and last_outcome_, and one condition variable serves both the
 * waiting writer and wait_until_written. What a write came to travels back through last_outcome_
 * and is logged by the thread that calls publish or wait_until_written. failing_ and had_readings_
 * are used on that calling side only, so they are read without the lock.
 */
#include "bridge/readings_publisher.h"

#include <utility>

#include "readings/reply_fields.h"
#include "station/query.h"

namespace brelon::bridge {

namespace {

// Answered from the bridge's clock and its lack of an alert source, never from readings.
constexpr std::string_view not_readings[] = {"ATRT", "ATRA"};

bool is_reading_command(std::string_view command) {
    for (std::string_view other : not_readings) {
        if (command == other) {
            return false;
        }
    }
    return true;
}

}  // namespace

readings::StationReadings readings_answered(const AnswerFunction& answer) {
    readings::StationReadings readings;
    for (const station::QueryStep& step : station::query_steps) {
        if (step.kept != station::Kept::nothing) {
            station::keep_reply(step, answer(step.command), readings);
        }
    }
    return readings;
}

bool holds_a_reading(const readings::StationReadings& readings) {
    for (const auto& [command, reply] : readings.replies) {
        if (is_reading_command(command) && !readings::is_no_data(reply)) {
            return true;
        }
    }
    return false;
}

// The thread starts running here, so writer_ must stay the last member declared: the mutex, the
// slot and the flags it uses are then built before it.
ReadingsPublisher::ReadingsPublisher(std::unique_ptr<store::ReadingsStore> store,
                                     platform::Log& log)
    : store_(std::move(store)), log_(log), writer_([this] { write_in_turn(); }) {}

// A set still in the slot is written before the join returns, since the writer leaves its loop
// only when the slot is empty.
ReadingsPublisher::~ReadingsPublisher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

bool ReadingsPublisher::publish(const AnswerFunction& answer,
                                std::chrono::system_clock::time_point now) {
    log_outcomes();
    readings::StationReadings readings = readings_answered(answer);
    const bool has_readings = holds_a_reading(readings);
    // had_readings_ starts out true, so a first set without readings is logged and a first set
    // with some is not.
    if (has_readings != had_readings_) {
        log_.write(has_readings ? "readings to publish again to " + store_->description()
                                : "no fresh readings: nothing published to " +
                                      store_->description() + " until there are");
        had_readings_ = has_readings;
    }
    if (!has_readings) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        pending_ = store::StoredReadings{std::move(readings), now};
    }
    changed_.notify_all();
    return true;
}

void ReadingsPublisher::wait_until_written() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pending_ && !writing_; });
    }
    log_outcomes();
}

void ReadingsPublisher::write_in_turn() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || pending_; });
        if (!pending_) {
            return;  // stopping, nothing left to write
        }
        store::StoredReadings readings = std::move(*pending_);
        pending_.reset();
        writing_ = true;
        // The store is written without the lock, so publish can fill the slot meanwhile. writing_
        // stays true for that time, or wait_until_written would take the emptied slot for a
        // finished write.
        lock.unlock();
        store::WriteOutcome outcome = store_->write(readings);
        lock.lock();
        writing_ = false;
        last_outcome_ = std::move(outcome);
        changed_.notify_all();
    }
}

void ReadingsPublisher::log_outcomes() {
    std::optional<store::WriteOutcome> outcome;
    {
        std::lock_guard lock(mutex_);
        outcome = std::exchange(last_outcome_, std::nullopt);
    }
    // failing_ starts out false, so a first success is not logged; failure, failure, success gives
    // two lines, one for the first failure and one for the recovery.
    if (!outcome || !outcome->written == failing_) {
        return;  // nothing new, or the same as what was logged last
    }
    failing_ = !outcome->written;
    log_.write(outcome->written
                   ? "readings published to " + store_->description() + " again"
                   : "readings not published to " + store_->description() + ": " + outcome->reason);
}

}  // namespace brelon::bridge
