// Turns at a station's line: the doors and the reset utility on one machine that want the same
// station wait for it in one queue, first come first served, through files in a lock directory
// that every program shares whatever user it runs as.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/environment.h"
#include "platform/signals.h"

namespace brelon::platform {

// The directory the package makes at every boot, root's and the group's only (mode 2770): no
// user outside the group can hold the queue up there.
inline constexpr std::string_view package_lock_directory = "/run/lock/brelon";
inline constexpr std::string_view lock_group = "brelon";
// Where the queue is without the package's directory: every local user may write there.
inline constexpr std::string_view default_lock_directory = "/run/lock";

// BRELON_LOCK_DIR when it is set and not empty; else `package_directory` when it is a directory
// (not a link to one); else /run/lock.
std::string lock_directory(const Environment& environment, const std::string& package_directory =
                                                               std::string(package_lock_directory));

// True when every local user may create files in `directory`: the queue still serves everyone
// in turn there, but any user can then hold it up. False too when it cannot be looked at.
bool open_to_every_user(const std::string& directory);

// The queue name of a TCP station: the numeric address it is reached at and the port
// ("tcp-127.0.0.1-4001"; an IPv4 address in IPv6 form counts as the IPv4 address).
std::string tcp_station_key(std::string_view numeric_host, std::string_view port);
// The queue name of a device: its device number ("dev-188-0").
std::string device_station_key(unsigned major, unsigned minor);

struct TurnTimings {
    int stall_ms = 30000;  // a waiter gives up after this long in which the holder has not changed
    // Where the ticket ahead cannot be watched (no inotify): the longest sleep between two looks
    // at it (at most 200 ms whatever this says).
    int check_ms = 1000;
};

// The lock directory cannot be used (missing, not a directory, not writable for this user);
// what() names the directory and says why.
class LockDirectoryUnusable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The wait ran out: the station's holder did not change for stall_ms.
class TurnStalled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The station held by this program, from the end of the wait until destruction, which hands it
// to the next waiter at once. Move-only.
class StationTurn {
  public:
    StationTurn(StationTurn&&) noexcept = default;
    StationTurn& operator=(StationTurn&& other) noexcept;
    StationTurn(const StationTurn&) = delete;
    StationTurn& operator=(const StationTurn&) = delete;
    ~StationTurn() { leave(); }

  private:
    friend StationTurn wait_for_turn(const std::string&, std::string_view, EndRequest&,
                                     const TurnTimings&);
    StationTurn(Descriptor directory, std::string queue, std::uint64_t number, Descriptor ticket,
                Descriptor watch);
    void leave() noexcept;

    Descriptor directory_;
    std::string queue_;  // the queue's file, whose name every ticket's starts with
    std::uint64_t number_ = 0;
    Descriptor ticket_;  // flocked for as long as this program waits or holds the station
    // The wait's inotify descriptor. Closing one waits for a kernel grace period (milliseconds),
    // so it is closed after the station was handed on, never between a wake and the opening.
    Descriptor watch_;
};

// Joins the queue of the station `key` names (any byte but letters, digits, '.', ':' and '-'
// becomes '_') in `directory` and sleeps in the kernel until every program that began to wait
// earlier is done with the station or has died: it wakes when the program just ahead of it
// leaves or dies, and when the stall bound runs out, never else. Files planted in the directory are
// never followed nor waited on: a queue file that is no regular file readable by all gives way to
// the next name in one order every program follows. Throws LockDirectoryUnusable, TurnStalled, and
// EndRequested as soon as `end_request` is made.
StationTurn wait_for_turn(const std::string& directory, std::string_view key,
                          EndRequest& end_request, const TurnTimings& timings = {});

}  // namespace brelon::platform
