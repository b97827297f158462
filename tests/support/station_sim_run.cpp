/*
 * Runs the station simulator as a child process and reads back what it received through two files
 * it writes, so a test can look at them while the child still runs. The constructor starts the
 * child, waits for its first line of output and keeps that line as the endpoint a door connects
 * to. The free functions serve the door's side of the same test: the expected commands, a drop
 * file, a count of queue tickets and the key presses that end a session. They share no state with
 * the class.
 */
#include "support/station_sim_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brelon::testing {

namespace {

// A file that is missing or empty gives an empty string, so a test may ask before the simulator
// has written anything.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Takes the arguments by value and appends the record options after the caller's own.
std::vector<std::string> with_records(std::vector<std::string> arguments,
                                      const std::filesystem::path& log,
                                      const std::filesystem::path& wire) {
    arguments.insert(arguments.end(), {"--log", log.string(), "--wire", wire.string()});
    return arguments;
}

}  // namespace

// The initialisers run in the order the members are declared: log_ and wire_ come before run_,
// whose arguments are built from them. Destruction goes the other way, so run_ goes before
// held_slave_.
StationSimRun::StationSimRun(const TempDir& dir, std::vector<std::string> arguments)
    : log_(dir.path() / "station.log"),
      wire_(dir.path() / "station.wire"),
      run_({STATION_SIM_BIN, with_records(std::move(arguments), log_, wire_), dir.path(), {}}) {
    // The wait is for a line end, not just for some output, so that the endpoint is not cut short.
    if (!run_.wait_for("\n")) {
        throw std::runtime_error("station-sim printed no endpoint: " + run_.output());
    }
    const std::string& out = run_.output();
    // Cuts at the first CR or LF, because a terminal may turn "\n" into "\r\n": "/dev/pts/5\r\n"
    // gives "/dev/pts/5".
    endpoint_ = out.substr(0, out.find_first_of("\r\n"));
    if (!endpoint_.starts_with("tcp:")) {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC
        // keeps this copy out of programs started later. A tcp: endpoint is no path, so nothing is
        // held for it.
        held_slave_.reset(::open(endpoint_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!held_slave_.valid()) {
            throw std::runtime_error("cannot hold station-sim's pty " + endpoint_);
        }
    }
}

// Reads the whole log anew at each call, so a later call can return more lines. The line ends are
// dropped.
std::vector<std::string> StationSimRun::commands() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(log_));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string StationSimRun::wire() const {
    return slurp(wire_);
}

// SIGKILL cannot be caught, so the simulator gets no chance to say goodbye or tidy up.
void StationSimRun::vanish() {
    run_.signal(SIGKILL);
    run_.wait_exit();
}

// ATRT stands in the list twice, first and seventh. A comparison must therefore keep order and
// repeats, not treat the list as a set.
const std::vector<std::string>& query_commands() {
    // Written out here, not taken from the door's table, so that tests check the table.
    static const std::vector<std::string> commands = {
        "ATRT",   "ATEC",   "ATLC",   "ATVD/",  "ATVT:",  "ATRD",   "ATRT",   "ATRA",   "ATRB",
        "ATRBH",  "ATRBL",  "ATRBR",  "ATRBr",  "ATRHO",  "ATRHOH", "ATRHOL", "ATRHOR", "ATRHOr",
        "ATRHI",  "ATRHIH", "ATRHIL", "ATRHIR", "ATRHIr", "ATRR",   "ATRRR",  "ATRRI",  "ATRTO",
        "ATRTOH", "ATRTOL", "ATRTOR", "ATRTOr", "ATRTI",  "ATRTIH", "ATRTIL", "ATRTIR", "ATRTIr",
        "ATRWA",  "ATRWAH", "ATRWAL", "ATRWCA", "ATRWCG", "ATRWG",  "ATRWGH", "ATRWGL"};
    return commands;
}

// Goes by file names alone and opens nothing. A lock_dir that does not exist makes
// directory_iterator throw.
std::size_t tickets_in(const TempDir& lock_dir) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(lock_dir.path())) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.rfind('.');  // a ticket's name ends in .<number>
        // Adds 1 or 0. Something must follow the last dot and be digits to the end: "x.12" counts,
        // while "x", "x." and "x.1a" do not.
        count += dot != std::string::npos && dot + 1 < name.size() &&
                 name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
    }
    return count;
}

// The name is the tenth entry; the other entries are the same for each caller.
std::string local_door_sys(const std::string& name) {
    return dos_text({"COM0:", "0", "8", "1",   "0", "Y", "N",    "Y",  "Y",  name, "Here",
                     "",      "",  "",  "100", "1", "",  "3600", "60", "GR", "23", "N"},
                    true);
}

// The timeout is for each of the three waits, so with 20 s a slow door can take nearly 60 s in
// all. True means the last key was typed, not that the door has ended; the caller waits for that.
bool finish_door_session(ProgramRun& door, std::chrono::milliseconds timeout) {
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        // Both prompts have the same text, so the wait is for its first and then its second
        // appearance. A plain wait could be met again by the prompt already answered.
        if (!door.wait_for_count("[C]ontinue, [S]top, [N]onstop: ", prompt, timeout)) {
            return false;
        }
        door.type("\r");
    }
    if (!door.wait_for("[ANY KEY]", timeout)) {
        return false;
    }
    door.type("q");
    return true;
}

}  // namespace brelon::testing
