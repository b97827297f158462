// The station's answers to the door's and the reset utility's commands, computed from the
// history in the station's US units and reply forms. Nothing is invented: every answer about a
// quantity whose latest reading is stale, an extreme or sum over a span the kept readings do
// not reach back to (within the stale time), a change with no reading near enough to its
// moment, and a value past its form is answered with the station's no-data mark.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "bridge/history.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace brelon::bridge {

class StationAnswers {
  public:
    // `stale`: a quantity whose latest reading is older than this has no answer.
    StationAnswers(const History& history, const platform::Clock& clock, platform::Log& log,
                   std::chrono::minutes stale = std::chrono::minutes(15));

    // The reply to one command line (without its CR LF), as the station writes it. A command
    // the station has no reading for is answered "OK"; one the door does not send is logged.
    std::string answer(std::string_view command) const;

  private:
    const History& history_;
    const platform::Clock& clock_;
    platform::Log& log_;
    std::chrono::seconds stale_;
};

}  // namespace brelon::bridge
