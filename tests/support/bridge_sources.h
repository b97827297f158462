// Drives a bridge source as the bridge's poll loop does, for tests: waits on its descriptor,
// hands it what is ready and calls it at its deadline, until a condition holds.
#pragma once

#include <chrono>
#include <functional>

#include "bridge/source.h"
#include "bridge/source_name.h"
#include "support/program_run.h"

namespace brelon::testing {

// Runs `source` until `done()` holds; false when `timeout` (real time) passed first. A deadline
// is due by `clock`'s monotonic milliseconds.
bool drive_source(bridge::Source& source, const platform::Clock& clock,
                  const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = generous_wait);

// The source SOURCE text `name` names, opened; a failure of the test and null when it names
// none.
std::unique_ptr<bridge::Source> open_named_source(const std::string& name, bridge::Intake& intake,
                                                  platform::Log& log, const platform::Clock& clock);

}  // namespace brelon::testing
