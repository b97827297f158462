// The session's side of the readings store BRELON.CFG names (READINGS=, READINGSAGE=): the
// store's sharing of the last good readings, each line it has for the operator told on the
// console and in the log.
#pragma once

#include "config/door_config.h"
#include "platform/platform.h"
#include "store/readings_sharing.h"

namespace brelon::door {

// fresh(now), fresh_again(now), keep(readings, taken) and last_good(now) as the store shares
// readings; READINGSAGE= seconds is the age up to which stored readings are fresh.
class SharedReadings : public store::ReadingsSharing {
  public:
    // No store when `config` names none.
    SharedReadings(platform::Platform& platform, const config::DoorConfig& config);
};

// "MM-DD-YYYY HH:MM:SS" local time, as the door writes times.
using store::local_time_text;

}  // namespace brelon::door
