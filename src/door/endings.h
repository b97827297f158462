// The ways a door session ends, each followed by the common ending that returns the caller to
// the BBS, and the events that send the session to them.
#pragma once

#include <cstdint>
#include <exception>

namespace brelon::door {

class Session;

enum class Ending { fatal, error, carrier_lost, time_up, idle, normal };

// Why the session took the fatal ending; the message the console shows goes by it.
enum class FatalReason {
    unstated,  // the operator line that said why was written at the time (a drop file)
    config_missing,
    config_bad,
    door_fossil_refused,
    station_fossil_refused,
};

// The caller's time is used up: the door takes the time-up ending at once.
class TimeUp : public std::exception {
  public:
    const char* what() const noexcept override { return "time limit reached"; }
};

// No key came at a prompt or pause for the idle time: the door takes the idle ending.
class IdleTimeout : public std::exception {
  public:
    const char* what() const noexcept override { return "idle timeout"; }
};

// Runs `ending` and then the common ending, each once: a caller who is there (on the line, or
// set aside for the station) hears "Returning to main menu." and gets 2 seconds before the
// line closes. Whatever fails inside an ending cannot start another one: it only cuts the
// ending short. `failure_number` is the run-time failure's, for the error ending.
void finish(Session& session, Ending ending, int failure_number);

// Returns after `count` changes of the clock's whole second (more than count - 1 and at most
// count seconds, on the monotonic clock too: a frozen or set-back wall clock cannot hold it).
// What the console holds is written first. A signal to end cuts it short during an ending and
// raises EndRequested otherwise.
void wait_seconds(Session& session, int16_t count);

}  // namespace brelon::door
