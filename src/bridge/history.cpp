/*
 * Keeps readings in two places: memory, which answers look at, and a queue that is written to the
 * database in batches. record() rounds the readings, adds them to memory and then hands them to
 * store(), which writes the queue if the last write is long enough ago. Otherwise they wait until
 * write_due_ms() and a call of write_waiting(). Memory and database have a mutex each, taken one
 * after the other and not nested, so a slow write does not hold up read().
 */
#include "bridge/history.h"

#include <algorithm>
#include <cmath>

namespace brelon::bridge {

namespace {

constexpr std::chrono::hours prune_interval{1};

bool finite(const Reading& reading) {
    return std::isfinite(reading.value) &&
           (!reading.direction_deg || std::isfinite(*reading.direction_deg));
}

// The sensor's name is not stored: the answers need only the quantity.
Reading as_stored(Reading reading) {
    reading.sensor.clear();
    reading.value = stored_value(reading.value);
    if (reading.direction_deg) {
        reading.direction_deg = stored_direction(*reading.direction_deg);
    }
    return reading;
}

}  // namespace

History::History(const HistoryOptions& options, platform::Clock& clock, platform::Log& log)
    : options_(options),
      clock_(clock),
      log_(log),
      database_(std::make_unique<HistoryDatabase>(options.database, options.max_pages)) {
    const Seconds start = now();
    // Pruning comes before loading and cannot take what is loaded, since kept_span() is no shorter
    // than memory_span.
    prune_when_due(start);
    for (const Reading& reading : database_->load(start - memory_span)) {
        memory_.add(reading.quantity, {reading.time, reading.value, reading.direction_deg});
    }
}

History::~History() {
    try {
        write_waiting();
    } catch (...) {
        // Out of memory at the end: what waits is lost, as at a crash; the database is whole.
    }
}

std::chrono::seconds History::kept_span() const {
    // With keep_days at 1 the 26 hours of memory_span win over 24.
    return std::max<std::chrono::seconds>(std::chrono::days(options_.keep_days), memory_span);
}

Seconds History::now() const {
    return std::chrono::floor<std::chrono::seconds>(clock_.wall_now());
}

void History::record(const Reading& reading) {
    record(std::span<const Reading>(&reading, 1));
}

void History::record(std::span<const Reading> readings) {
    std::vector<Reading> kept;
    kept.reserve(readings.size());
    for (const Reading& reading : readings) {
        if (finite(reading)) {
            kept.push_back(as_stored(reading));
        }
    }
    {
        // Released before store(), which may wait on the disk.
        const std::lock_guard lock(memory_mutex_);
        for (const Reading& reading : kept) {
            memory_.add(reading.quantity, {reading.time, reading.value, reading.direction_deg});
        }
    }
    store(std::move(kept));
}

void History::read(const std::function<void(const RecentReadings&)>& look) const {
    const std::lock_guard lock(memory_mutex_);
    look(memory_);
}

void History::store(std::vector<Reading> readings) {
    const std::lock_guard lock(database_mutex_);
    const Seconds at = now();
    const Seconds keep_from = at - kept_span();
    for (Reading& reading : readings) {
        // A reading too old to be kept would be pruned again, so it does not enter the queue.
        if (reading.time >= keep_from) {
            pending_.push_back(std::move(reading));
        }
    }
    // The oldest arrivals stand in front: with 20005 waiting, the first 5 go.
    if (pending_.size() > pending_bound) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(
                                                                pending_.size() - pending_bound));
    }
    if (clock_.monotonic_ms() >= next_write_ms_) {
        write_pending(at);
    }
}

std::optional<int64_t> History::write_due_ms() {
    const std::lock_guard lock(database_mutex_);
    if (pending_.empty()) {
        return std::nullopt;
    }
    // A due time already past is given as the present moment.
    return std::max(next_write_ms_, clock_.monotonic_ms());
}

void History::write_waiting() {
    const std::lock_guard lock(database_mutex_);
    write_pending(now());
}

void History::write_pending(Seconds at) {
    // Repeats the test for a failing database, because write_waiting() comes here without looking
    // at next_write_ms_.
    if (pending_.empty() || (failing_ && at < next_try_)) {
        return;
    }
    // Set before the write, and replaced by the longer retry time if that fails. With write_every
    // at 1000, a write at 5000 ms makes later readings wait until 6000.
    next_write_ms_ = clock_.monotonic_ms() + options_.write_every.count();
    const std::optional<std::string> failure = database_->write(pending_);
    if (failure) {
        if (!failing_) {
            log_.write("history: cannot write to " + options_.database + ": " + *failure +
                       "; the readings are kept in memory and written when it works again");
        }
        failing_ = true;
        next_try_ = at + retry_interval;
        next_write_ms_ =
            clock_.monotonic_ms() +
            std::chrono::duration_cast<std::chrono::milliseconds>(retry_interval).count();
        // The queue is left whole for the next try.
        return;
    }
    if (failing_) {
        log_.write("history: " + options_.database + " takes the readings again");
        failing_ = false;
    }
    pending_.clear();
    prune_when_due(at);
}

void History::prune_when_due(Seconds now) {
    if (now < next_prune_) {
        return;
    }
    // Moved on before the attempt, so a failed prune also waits an hour instead of being repeated
    // at each write.
    next_prune_ = now + prune_interval;
    const std::optional<std::string> failure = database_->prune(now - kept_span());
    if (failure) {
        log_.write("history: cannot drop old readings from " + options_.database + ": " + *failure);
    }
}

}  // namespace brelon::bridge
