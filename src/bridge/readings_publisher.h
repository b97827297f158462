// The bridge's readings published for doors and other software that read a readings store
// (READINGS=): the answers the bridge would give the door's query, kept in a file or as a
// retained MQTT message, written beside the serving so that a slow store delays no answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/log.h"
#include "readings/station_readings.h"
#include "store/readings_store.h"

namespace brelon::bridge {

// The reply the bridge gives a command ("ATRTO" -> "T088").
using AnswerFunction = std::function<std::string(std::string_view command)>;

// The readings the door's query would keep from `answer`.
readings::StationReadings readings_answered(const AnswerFunction& answer);
// True when one reading among `readings` is not the station's no-data mark: the clock and the
// alert answer do not count, for the bridge gives them whatever it has.
bool holds_a_reading(const readings::StationReadings& readings);

class ReadingsPublisher {
  public:
    // `log` outlives the publisher and is written from the calling thread only.
    ReadingsPublisher(std::unique_ptr<store::ReadingsStore> store, platform::Log& log);
    ~ReadingsPublisher();
    ReadingsPublisher(const ReadingsPublisher&) = delete;
    ReadingsPublisher& operator=(const ReadingsPublisher&) = delete;

    // Hands the readings `answer` gives, taken at `now`, to the writer, replacing any the
    // writer has not begun; with no reading among them nothing is published, and the readings
    // last published age in the store as a silent station's would. Logs what the writes
    // came to since the last call, once for each change (failing, working again). False when
    // there was nothing to publish.
    bool publish(const AnswerFunction& answer, std::chrono::system_clock::time_point now);
    // Waits until the writer has written what it was handed (for tests and the end of a run).
    void wait_until_written();

  private:
    void write_in_turn();
    void log_outcomes();

    std::unique_ptr<store::ReadingsStore> store_;
    platform::Log& log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<store::StoredReadings> pending_;
    std::optional<store::WriteOutcome> last_outcome_;  // the writer's latest, not yet logged
    bool writing_ = false;
    bool stopping_ = false;
    bool failing_ = false;      // the last outcome logged was a failure
    bool had_readings_ = true;  // the last publish found a reading to publish
    std::thread writer_;
};

}  // namespace brelon::bridge
