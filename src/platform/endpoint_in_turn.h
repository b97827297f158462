// A line held in its turn of a station's queue: the turn passes to the next waiter only once
// the line is closed.
#pragma once

#include <memory>
#include <optional>

#include "platform/endpoint.h"
#include "platform/station_lock.h"

namespace brelon::platform {

// `line` holding `turn` while it is open; `line` itself when there is no turn.
std::unique_ptr<Endpoint> held_in_turn(std::optional<StationTurn> turn,
                                       std::unique_ptr<Endpoint> line);

}  // namespace brelon::platform
