// station-sim started for a test, with its command log and its wire record in a directory,
// and the pieces a door run against it needs.
#pragma once

#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "support/program_run.h"

namespace brelon::testing {

class StationSimRun {
  public:
    // Starts station-sim with `arguments` plus --log and --wire files in `dir`; throws when
    // it does not print its endpoint.
    StationSimRun(const TempDir& dir, std::vector<std::string> arguments = {});

    // The pty slave path, or tcp:127.0.0.1:PORT with --listen.
    const std::string& endpoint() const { return endpoint_; }
    // The commands received so far, in order.
    std::vector<std::string> commands() const;
    // Every byte received so far.
    std::string wire() const;
    // Kills station-sim and waits until it is gone: its pty's master or its listener closes
    // at once. The pty's slave is still held, so its number is not given to another pty.
    void vanish();

  private:
    std::filesystem::path log_;
    std::filesystem::path wire_;
    // The station's pty slave, held until station-sim is gone: when the station vanishes, its
    // pty's number is not given to another pty while a door may still open it by path.
    platform::Descriptor held_slave_;
    ProgramRun run_;
    std::string endpoint_;
};

// The 44 commands of the door's query, in order.
const std::vector<std::string>& query_commands();

// How many tickets the station queue in `lock_dir` holds: the programs waiting their turn, and
// the holder.
std::size_t tickets_in(const TempDir& lock_dir);

// A DOOR.SYS for `name` in a local session (port COM0:).
std::string local_door_sys(const std::string& name = "SARA LEE");

// Answers the report's two paging prompts and the end-of-report pause; false when one of them
// did not come in time.
bool finish_door_session(ProgramRun& door, std::chrono::milliseconds timeout = 20s);

}  // namespace brelon::testing
