// The real door in a remote session: the caller on a pty line (or on the door's own standard
// input and output), the station on station-sim, and the checks every way out must pass.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_run.h"
#include "support/station_sim_run.h"

namespace brelon::testing {

inline const std::string paging_prompt = "[C]ontinue, [S]top, [N]onstop: ";
inline const std::string report_pause_text = "End of report - [ANY KEY] to return to BBS";
inline const std::string carrier_lost_text = " Carrier lost ... returning to main menu.";
inline const std::string returning_text = "  Returning to main menu.";

// A DOOR.SYS for JOE CALLER on COM1 at 2400 bps, colour on, 60 minutes left; `page_length`
// "0" switches line counting off.
std::string remote_door_sys(const std::string& page_length = "0");

// A BRELON.CFG with the station on COM2 at 9600 bps, 8N1, no handshake.
std::string remote_door_config();

// A remote door's environment: the caller's line on COM1 (WCPORTID 1, IRQ 4), the station on
// COM2, and a short silent-station wait (the wait for a reply, in milliseconds).
std::map<std::string, std::string> remote_door_environment(const std::string& caller_device,
                                                           const std::string& station_endpoint,
                                                           const std::string& reply_wait_ms = "50");

// The door on COM1 = a CallerLine, COM2 = station-sim started with `sim_arguments`, the
// console on the door's pty.
// A station that answers late wants a `reply_wait_ms` well above its lateness: an answer at
// the edge of the door's wait is sometimes too late on a loaded machine.
struct RemoteDoor {
    explicit RemoteDoor(const std::string& drop_file = remote_door_sys(),
                        std::vector<std::string> sim_arguments = {},
                        const std::string& reply_wait_ms = "50");
    // Hangs up and measures how long the door takes to end.
    std::chrono::milliseconds hang_up_and_wait(std::optional<int>& status);
    // What the door has logged so far.
    std::string door_log() const;
    static constexpr const char* door_log_name = "brelon.log";

    TempDir dir;
    CallerLine caller;
    std::unique_ptr<StationSimRun> sim;
    std::unique_ptr<ProgramRun> door;
};

// The door with COM1 = stdio, as Unix BBS software hands a door its caller: the caller's end
// is the pty of `door`, and the console is off. Given a `line`, the door's standard input and
// output are that line instead, a terminal that is not its controlling one: hanging it up
// sends the door no SIGHUP.
struct StdioDoor {
    explicit StdioDoor(std::vector<std::string> sim_arguments = {},
                       const CallerLine* line = nullptr, const std::string& reply_wait_ms = "50");

    TempDir dir;
    std::unique_ptr<StationSimRun> sim;
    std::unique_ptr<ProgramRun> door;
};

// Whether the `prompt_number`th paging prompt in `received` was answered by a key echoed as
// `echo`: a printable key is echoed right after the prompt, so what answered it is known.
bool answered_with(std::string_view received, std::size_t prompt_number, std::string_view echo);

// What the console shows after the carrier-lost message: only the common ending's text, and
// the console's terminal modes are as the door found them.
void expect_carrier_lost_ending(ProgramRun& door);

// The processes still in the session `leader` started (ProgramRun starts each program in a
// session of its own), the leader itself included; empty once everything it started is gone.
std::vector<pid_t> processes_in_session(pid_t leader);

// Closes the program's terminal from the other side, as a modem dropping the line does to a
// door on stdio: the pty master goes and /dev/null takes its descriptor number, so that the
// run's reader and destructor go on working. modes() cannot be read afterwards.
void close_terminal(ProgramRun& run);

}  // namespace brelon::testing
