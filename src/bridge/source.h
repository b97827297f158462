// Where the bridge's readings come from: standard input, a command it runs, or an MQTT topic.
// Each source hands its lines or messages to the intake and is driven by the bridge's poll loop
// through one descriptor and one deadline.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/intake.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace brelon::bridge {

class Source {
  public:
    virtual ~Source() = default;
    // What the poll loop waits on to read; -1 while there is none (between runs, before a
    // connection, after the end).
    virtual int descriptor() const = 0;
    // Whether the loop should also wait for the descriptor to take writes.
    virtual bool wants_write() const { return false; }
    // The descriptor is ready (readable, writable when asked, or hung up).
    virtual void on_ready() = 0;
    // When on_deadline is due, on the clock's monotonic milliseconds (a restart, a connection
    // attempt, a keepalive); nullopt for none.
    virtual std::optional<int64_t> deadline_ms() const = 0;
    virtual void on_deadline() = 0;
};

// The delay before the next restart or connection attempt after `failures` in a row: 1 s,
// doubling, at most 5 minutes.
int64_t retry_delay_ms(int failures);

}  // namespace brelon::bridge
