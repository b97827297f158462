// The real door querying station-sim over a pty: what the station receives, what the local
// console shows, and that no station trouble can hold the door.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/bbs_nodes.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// Extra lines follow the defaults, so a key given again stands twice in BRELON.CFG. The "FOSSIL at
// 57600" case depends on the later WXBAUD line counting: were the first to win, it would run at
// 9600 like the case after it.
std::vector<std::string> station_config(std::vector<std::string> extra = {}) {
    std::vector<std::string> lines = {"WXPORT=1", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

// Declared ahead of the sim and the door that use its path, so it is destroyed after both of them.
struct DoorDir {
    explicit DoorDir(std::vector<std::string> config = station_config()) {
        dir.write("BRELON.CFG", dos_text(config, true));
        dir.write("DOOR.SYS", local_door_sys());
    }
    TempDir dir;
};

// An empty endpoint leaves BRELON_COM1 out of the map altogether instead of setting it to an empty
// value; the "no endpoint set" case is made that way. The reply wait is in milliseconds.
std::map<std::string, std::string> door_environment(const std::string& endpoint,
                                                    const char* reply_wait = "50") {
    std::map<std::string, std::string> env = {{"BRELON_REPLY_WAIT_MS", reply_wait}};
    if (!endpoint.empty()) {
        env["BRELON_COM1"] = endpoint;
    }
    return env;
}

// Every command gets its own CR LF, the last one too: {"A", "B"} gives "A\r\nB\r\n", and an empty
// list gives an empty string.
std::string wire_of(const std::vector<std::string>& commands) {
    std::string wire;
    for (const std::string& command : commands) {
        wire += command + "\r\n";
    }
    return wire;
}

TEST(StationSession, TheStationGetsTheFortyFourCommandsAndTheConsoleShowsEachAnswer) {
    DoorDir door_dir;
    std::string replies;
    for (const std::string& command : query_commands()) {
        // Each command is answered with its own name behind "=", so ATRT gets "=ATRT". That makes
        // every answer traceable to the command that asked for it.
        replies += command + "\t=" + command + "\n";
    }
    door_dir.dir.write("replies.txt", replies);
    StationSimRun sim(door_dir.dir, {"--replies", (door_dir.dir.path() / "replies.txt").string()});
    ProgramRun door({BRELON_BIN, {}, door_dir.dir.path(), door_environment(sim.endpoint())});
    ASSERT_TRUE(finish_door_session(door)) << door.output();
    EXPECT_EQ(door.wait_exit(10s), 0);

    EXPECT_EQ(sim.commands(), query_commands());
    EXPECT_EQ(sim.wire(), wire_of(query_commands()))
        << "each command ended by CR LF, and nothing else";
    // Each answer shows on the console as it arrives, ended by a line end, in order.
    const std::string& out = door.output();
    std::size_t at = out.find("retrieving current weather data ...");
    ASSERT_NE(at, std::string::npos);
    for (const std::string& command : query_commands()) {
        // The closing "\r" keeps a command that is the start of a longer one from matching the
        // longer one's answer.
        std::size_t found = out.find("=" + command + "\r", at);
        ASSERT_NE(found, std::string::npos) << command;
        // This lands on the last character of the answer, past its "=", so the next search cannot
        // find the same answer again and the order is checked as well as the presence.
        at = found + command.size();
    }
}

TEST(StationSession, TheDefaultPictureReachesTheReport) {
    DoorDir door_dir;
    StationSimRun sim(door_dir.dir);
    ProgramRun door({BRELON_BIN, {}, door_dir.dir.path(), door_environment(sim.endpoint())});
    // The output is read while the door stands at its first prompt, before finish_door_session
    // takes it further.
    ASSERT_TRUE(door.wait_for_count("[C]ontinue, [S]top, [N]onstop: ", 1)) << door.output();
    Screen screen;
    screen.feed(door.output());
    const std::string text = screen.dump();
    EXPECT_NE(text.find("07/14/95"), std::string::npos) << "the station date\n" << text;
    EXPECT_NE(text.find("13:45:02"), std::string::npos) << "the station time\n" << text;
    ASSERT_TRUE(finish_door_session(door));
    EXPECT_EQ(door.wait_exit(10s), 0);
}

TEST(StationSession, TwoDoorsOnOneStationTakeTurns) {
    for (const std::vector<std::string>& station :
         {std::vector<std::string>{}, std::vector<std::string>{"--listen", "0"}}) {
        const char* kind = station.empty() ? "pty" : "tcp";
        DoorDir first_dir;
        DoorDir second_dir;
        TempDir lock_dir;
        std::vector<std::string> sim_arguments = {"--latency", "10"};
        sim_arguments.insert(sim_arguments.end(), station.begin(), station.end());
        StationSimRun sim(first_dir.dir, sim_arguments);
        // A wait for each answer well above its lateness: none comes at the edge of the wait.
        auto environment = door_environment(sim.endpoint(), "250");
        // Both doors get the same lock directory although their own directories differ; it is the
        // one place where they can learn of each other.
        environment["BRELON_LOCK_DIR"] = lock_dir.path().string();
        ProgramRun first({BRELON_BIN, {}, first_dir.dir.path(), environment});
        ProgramRun second({BRELON_BIN, {}, second_dir.dir.path(), environment});
        bool first_done = false;
        // Either door may get the station first, so both sessions are driven at once. first_done
        // is written only in this thread and read only after the join.
        std::thread other([&] { first_done = finish_door_session(first, 40s); });
        // This has to stay an EXPECT: an ASSERT would return with the thread still joinable, and
        // its destructor would end the whole test program.
        EXPECT_TRUE(finish_door_session(second, 40s)) << kind << "\n" << second.output();
        other.join();
        EXPECT_TRUE(first_done) << kind << "\n" << first.output();
        EXPECT_EQ(first.wait_exit(10s), 0);
        EXPECT_EQ(second.wait_exit(10s), 0);
        std::vector<std::string> twice = query_commands();
        // Taking begin and end from separate calls works only while query_commands() returns a
        // reference to one list. Both doors send that same list, so the check holds whichever went
        // first.
        twice.insert(twice.end(), query_commands().begin(), query_commands().end());
        EXPECT_EQ(sim.commands(), twice)
            << kind << ": one whole query after the other, never mixed";
        EXPECT_TRUE(std::filesystem::is_empty(lock_dir.path())) << kind;
    }
}

TEST(StationSession, DoorsAreServedInTheOrderTheyBeganToWait) {
    constexpr std::size_t doors = 8;
    TempDir lock_dir;
    TempDir sim_dir;
    std::vector<std::unique_ptr<DoorDir>> dirs;
    std::vector<std::unique_ptr<ProgramRun>> runs;
    // About two seconds a query: every door is waiting long before the first is done.
    StationSimRun sim(sim_dir, {"--listen", "0", "--baud", "4800"});
    auto environment = door_environment(sim.endpoint(), "250");
    environment["BRELON_LOCK_DIR"] = lock_dir.path().string();
    const std::string prompt = "[C]ontinue, [S]top, [N]onstop: ";
    // Counts the doors that have shown their first prompt, which means their query is over.
    auto served = [&] {
        return std::count_if(runs.begin(), runs.end(),
                             [&](auto& run) { return run->count(prompt) > 0; });
    };
    for (std::size_t door = 0; door < doors; ++door) {
        dirs.push_back(std::make_unique<DoorDir>());
        runs.push_back(std::make_unique<ProgramRun>(
            RunOptions{BRELON_BIN, {}, dirs.back()->dir.path(), environment}));
        // Its ticket is drawn before the next door starts.
        const auto until = std::chrono::steady_clock::now() + 20s;
        // Tickets alone would fall short once an early door has finished its query and given its
        // ticket up. With door = 3 and the first door already at its prompt, 3 tickets + 1 served
        // reaches the 4 needed. Running out of time fails nothing here; the order checks below
        // decide.
        while (tickets_in(lock_dir.path()) + static_cast<std::size_t>(served()) < door + 1 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
    }
    for (std::size_t door = 0; door < doors; ++door) {
        ASSERT_TRUE(runs[door]->wait_for(prompt, 60s)) << door << "\n" << runs[door]->output();
        if (door > 0) {
            // Both times exist: this pass has just asserted the prompt for this door, and the pass
            // before did so for its predecessor.
            EXPECT_LT(*runs[door - 1]->seen_at(prompt), *runs[door]->seen_at(prompt))
                << door << " was served before " << door - 1;
        }
    }
    // Sessions are finished only after every prompt has been seen, so each turn must pass on when
    // a query ends, not when a door exits.
    for (auto& run : runs) {
        EXPECT_TRUE(finish_door_session(*run));
        EXPECT_EQ(run->wait_exit(10s), 0);
    }
    std::vector<std::string> all;
    for (std::size_t door = 0; door < doors; ++door) {
        all.insert(all.end(), query_commands().begin(), query_commands().end());
    }
    EXPECT_EQ(sim.commands(), all);
}

TEST(StationSession, StationPortsThatCannotBeOpened) {
    // How the session goes on after console_text: a key prompt to answer, an exit without any key,
    // or a full report.
    enum class Then { not_answering, fatal_ending, report };
    struct Case {
        const char* what;
        std::vector<std::string> extra_config;
        bool endpoint_set;
        std::string console_text;
        Then then;
    };
    const Case cases[] = {
        {"no endpoint set",
         {},
         false,
         " Station port COM1 has no endpoint: set BRELON_COM1.",
         Then::not_answering},
        {"FOSSIL at 57600",
         {"WXFOSSIL=Y", "WXBAUD=57600"},
         true,
         " Unable to initialize WEATHER FOSSIL port.",
         Then::fatal_ending},
        {"FOSSIL at 9600 is queried", {"WXFOSSIL=Y"}, true, "[C]ontinue", Then::report},
    };
    for (const Case& c : cases) {
        DoorDir door_dir(station_config(c.extra_config));
        // The sim runs even when the door is not told its endpoint, so that the count of 0
        // commands below is really measured.
        StationSimRun sim(door_dir.dir);
        ProgramRun door({BRELON_BIN,
                         {},
                         door_dir.dir.path(),
                         door_environment(c.endpoint_set ? sim.endpoint() : "")});
        EXPECT_TRUE(door.wait_for(c.console_text, 20s)) << c.what << "\n" << door.output();
        switch (c.then) {
            case Then::not_answering:
                EXPECT_TRUE(door.wait_for("Station not answering", 20s)) << door.output();
                EXPECT_TRUE(door.wait_for("[ANY KEY]", 20s)) << door.output();
                door.type("q");
                break;
            case Then::fatal_ending:
                break;
            case Then::report:
                EXPECT_TRUE(finish_door_session(door, 60s)) << door.output();
                break;
        }
        EXPECT_EQ(door.wait_exit(20s), 0) << c.what;
        EXPECT_EQ(sim.commands().size(), c.then == Then::report ? 44u : 0u) << c.what;
    }
}

TEST(StationSession, SigtermDuringTheQueryEndsTheDoorPromptly) {
    DoorDir door_dir;
    StationSimRun sim(door_dir.dir, {"--silent"});
    // The default poll cycle: a silent station costs half a second a command.
    ProgramRun door({BRELON_BIN, {}, door_dir.dir.path(), door_environment(sim.endpoint(), "500")});
    ASSERT_TRUE(door.wait_for("retrieving current weather data ..."));
    // In the query's waits:
    ASSERT_TRUE(eventually([&] { return sim.commands().size() >= 2; }, 20s));
    auto signalled = std::chrono::steady_clock::now();
    door.signal(SIGTERM);
    EXPECT_EQ(door.wait_exit(20s), 0);
    // With 2 of 44 commands sent, about 42 × 0.5 s = 21 s would remain, so 5 s leaves room for a
    // slow machine yet still tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5000ms)
        << "not the 20 s the rest of the query takes";
    EXPECT_LT(sim.commands().size(), 44u);
    // The terminal's local flags, echo and line editing among them, must be restored on the signal
    // path too.
    EXPECT_EQ(door.modes().c_lflag, door.modes_before().c_lflag);
}

}  // namespace
}  // namespace brelon::testing
