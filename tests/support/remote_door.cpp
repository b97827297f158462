/*
 * Builds complete door runs for tests: each constructor writes the configuration and drop file,
 * starts the station simulator, then starts the door with an environment naming the caller's
 * device and the simulator's endpoint. That order is needed because the endpoint is read from the
 * simulator object and the door gets its environment at launch. The free functions then judge or
 * disturb such a run, from matching prompts with their answers to dropping the terminal.
 */
#include "support/remote_door.h"
#include "support/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace brelon::testing {

std::string remote_door_sys(const std::string& page_length) {
    return dos_text(
        {"COM1:", "2400", "8", "1",  "2400", "Y", "N",    "Y",  "Y",  "JOE CALLER", "Town",
         "",      "",     "",  "20", "1",    "",  "3600", "60", "GR", page_length,  "N"},
        true);
}

std::string remote_door_config() {
    return dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true);
}

std::map<std::string, std::string> remote_door_environment(const std::string& caller_device,
                                                           const std::string& station_endpoint,
                                                           const std::string& reply_wait_ms) {
    return {{"WCPORTID", "1"},
            {"WCIRQID", "4"},
            {"BRELON_COM1", caller_device},
            {"BRELON_COM2", station_endpoint},
            {"BRELON_REPLY_WAIT_MS", reply_wait_ms}};
}

RemoteDoor::RemoteDoor(const std::string& drop_file, std::vector<std::string> sim_arguments,
                       const std::string& reply_wait_ms) {
    dir.write("BRELON.CFG", remote_door_config());
    dir.write("DOOR.SYS", drop_file);
    sim = std::make_unique<StationSimRun>(dir, std::move(sim_arguments));
    std::map<std::string, std::string> environment =
        remote_door_environment(caller.device(), sim->endpoint(), reply_wait_ms);
    environment["BRELON_LOG"] = (dir.path() / door_log_name).string();
    // Being the last member declared, the door is destroyed first, before the simulator, line and
    // directory it uses.
    door = std::make_unique<ProgramRun>(RunOptions{BRELON_BIN, {}, dir.path(), environment});
}

std::string RemoteDoor::door_log() const {
    return std::filesystem::exists(dir.path() / door_log_name) ? dir.read(door_log_name) : "";
}

std::chrono::milliseconds RemoteDoor::hang_up_and_wait(std::optional<int>& status) {
    auto at = std::chrono::steady_clock::now();
    caller.hang_up();
    status = door->wait_exit(10s);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 at);
}

StdioDoor::StdioDoor(std::vector<std::string> sim_arguments, const CallerLine* line,
                     const std::string& reply_wait_ms) {
    dir.write("BRELON.CFG", remote_door_config());
    dir.write("DOOR.SYS", remote_door_sys());
    sim = std::make_unique<StationSimRun>(dir, std::move(sim_arguments));
    RunOptions options{BRELON_BIN,
                       {},
                       dir.path(),
                       remote_door_environment("stdio", sim->endpoint(), reply_wait_ms)};
    if (line != nullptr) {
        // The shell already has the run's pty as its controlling terminal, so the line opened
        // here does not become one; exec keeps the door's pid the session's.
        options.program = "/bin/sh";
        // The shell takes the door's program as $0 and the line's device as $1. <> opens the
        // device for reading and writing as standard input, and >&0 makes standard output a copy
        // of it; standard error stays on the run's pty.
        options.arguments = {"-c", "exec \"$0\" <>\"$1\" >&0", BRELON_BIN, line->device()};
    }
    door = std::make_unique<ProgramRun>(options);
}

bool answered_with(std::string_view received, std::size_t prompt_number, std::string_view echo) {
    std::size_t at = 0;
    // Each pass finds one prompt and then steps past it, so the next search cannot find the same
    // one again. For prompt 2, the position ends just after the second prompt, where the echo must
    // begin.
    for (std::size_t n = 0; n < prompt_number; ++n, at += paging_prompt.size()) {
        at = received.find(paging_prompt, at);
        if (at == std::string_view::npos) {
            return false;
        }
    }
    return received.substr(at).starts_with(echo);
}

void expect_carrier_lost_ending(ProgramRun& door) {
    const std::string out = door.output();
    std::size_t lost = out.find(carrier_lost_text);
    ASSERT_NE(lost, std::string::npos) << out;
    Screen after;
    // The text is replayed from the message onwards on a fresh screen, so the message lands on row
    // 1 whatever the door had drawn before it.
    after.feed(before_hand_back(out).substr(lost));
    std::vector<std::string> rows = after.rows();
    EXPECT_EQ(rows[0], carrier_lost_text);
    EXPECT_EQ(rows[1], "");
    EXPECT_EQ(rows[2], "");
    EXPECT_EQ(rows[3], returning_text);
    // Indexes 4 to 22 are rows 5 to 23; the last two rows are left unchecked.
    for (std::size_t row = 4; row < 23; ++row) {
        EXPECT_EQ(rows[row], "") << "row " << row + 1;
    }
    EXPECT_EQ(door.modes().c_lflag, door.modes_before().c_lflag);
    EXPECT_EQ(door.modes().c_iflag, door.modes_before().c_iflag);
}

std::vector<pid_t> processes_in_session(pid_t leader) {
    std::vector<pid_t> found;
    std::error_code error;
    // With the error code given, a /proc that cannot be opened yields an empty listing instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat;
        try {
            std::ifstream in(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;  // the process ended between the listing and the read (ESRCH)
        }
        // pid (comm) state ppid pgrp session ...; comm may hold blanks and parentheses.
        std::size_t close = stat.rfind(')');
        // This also covers a stat file that could not be opened, which leaves the text empty.
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        long group = 0;
        long session = 0;
        if (fields >> state >> ppid >> group >> session && session == leader) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

void close_terminal(ProgramRun& run) {
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    // dup3 closes the master and puts /dev/null on its number in one step, so the number is never
    // free for another open to take.
    ASSERT_GE(::dup3(null, run.master(), O_CLOEXEC), 0);
    ::close(null);
}

}  // namespace brelon::testing
