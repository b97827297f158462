// The caller hanging up, and SIGHUP and SIGTERM, at every stage of a remote session: each
// ends the door within a few seconds with status 0, one ending on the console, the console's
// terminal as it was found and nothing of the door left running.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <thread>

#include "support/remote_door.h"

namespace brelon::testing {
namespace {

// Generous: a loaded machine still ends each case far sooner.
constexpr auto end_bound = 5000ms;

// station-sim's arguments, and how long the door waits for an answer.
struct Station {
    std::vector<std::string> sim_arguments;
    std::string reply_wait_ms = "50";
};

// Latency of each station answer where a stage lies inside the station session: the query
// then lasts about two seconds, long enough to act in the middle of it. The door waits ten
// times as long for an answer, so that none comes at the edge of its wait.
const Station slow_station = {{"--latency", "50"}, "500"};

// How a session is cut: the caller's line drops (a hang-up; with the caller on standard input
// and output, the door's terminal closing), or a signal comes.
struct Act {
    const char* name;
    int signal;  // 0: the line drops
};

constexpr Act acts[] = {{"HangUp", 0}, {"Sighup", SIGHUP}, {"Sigterm", SIGTERM}};

void PrintTo(const Act& act, std::ostream* out) {
    *out << act.name;
}

// What the station received by the time the door ended.
enum class Query {
    none,   // the door ended before the station session
    whole,  // all 44 commands
    cut,    // fewer: a hang-up or a signal ends the query where it is
};

// Waits until the caller has received `first` and, after it, `then`.
bool wait_for_after(const CallerLine& caller, const std::string& first, const std::string& then) {
    return eventually([&] {
        const std::string received = caller.received();
        const std::size_t at = received.find(first);
        return at != std::string::npos &&
               received.find(then, at + first.size()) != std::string::npos;
    });
}

// Answers each paging prompt with a carriage return until one comes after `heading`, and
// leaves that one waiting.
bool wait_for_prompt_after(RemoteDoor& remote, const std::string& heading) {
    for (std::size_t prompts = 1;; ++prompts) {
        if (!remote.caller.wait_for_count(paging_prompt, prompts)) {
            return false;
        }
        const std::string received = remote.caller.received();
        std::size_t at = 0;
        for (std::size_t n = 0; n < prompts; ++n) {
            at = received.find(paging_prompt, n == 0 ? 0 : at + paging_prompt.size());
        }
        if (received.rfind(heading, at) != std::string::npos) {
            return true;
        }
        remote.caller.type("\r");
    }
}

// Answers the report's prompts with a carriage return until `count` have been answered.
bool answer_prompts(RemoteDoor& remote, std::size_t count) {
    for (std::size_t answered = 0; answered < count; ++answered) {
        if (!remote.caller.wait_for_count(paging_prompt, answered + 1)) {
            return false;
        }
        remote.caller.type("\r");
    }
    return true;
}

// A DOOR.SYS whose caller has no minutes left, with line counting on.
std::string no_time_left() {
    std::string drop_file = remote_door_sys("23");
    drop_file.replace(drop_file.find("\r\n60\r\n"), 6, "\r\n0\r\n");  // line 19
    return drop_file;
}

struct Stage {
    const char* name;  // a test name: letters and digits
    std::string drop_file;
    Station station;
    // Brings the session to the stage; false when it did not come in time.
    std::function<bool(RemoteDoor&)> reach;
    Query query;
    // Text the caller must not have received by the end: the stage came before it.
    std::string not_reached;
    bool inside_ending = false;  // the act came after an ending had begun
    // A hang-up came during the station session: the session line says so.
    bool during_query = false;
};

const std::vector<Stage>& stages() {
    static const std::vector<Stage> table = {
        // With 5 lines a page, line counting prompts once inside the greeting's six lines.
        {"GreetingPagingPrompt",
         remote_door_sys("5"),
         {},
         [](RemoteDoor& r) { return r.caller.wait_for(paging_prompt); },
         Query::none,
         "Please wait"},
        // The door port is set aside right after this line, so the act falls just before the
        // station port's opening, into it or into the first commands.
        {"PleaseWaitLine", remote_door_sys("0"), slow_station,
         [](RemoteDoor& r) { return r.caller.wait_for("Please wait a moment"); }, Query::cut,
         "OUTDOOR TEMPERATURE"},
        {"StationQuery", remote_door_sys("0"), slow_station,
         [](RemoteDoor& r) { return eventually([&] { return r.sim->commands().size() >= 10; }); },
         Query::cut, "OUTDOOR TEMPERATURE", false, true},
        // The last answer stops halfway for a while: the door is reading it, the door port
        // set aside; a hang-up ends the read. The door waits 20 cycles of 100 ms for the rest,
        // longer than the stall, which leaves time to act.
        {"LastAnswerStalled",
         remote_door_sys("0"),
         {{"--stall-after", "43", "--stall-ms", "1500"}, "100"},
         [](RemoteDoor& r) { return eventually([&] { return r.sim->commands().size() >= 44; }); },
         Query::whole,
         "OUTDOOR TEMPERATURE",
         false,
         true},
        // The report's first byte, a form feed, has come: the door port is open again.
        {"DoorPortReopened",
         remote_door_sys("0"),
         {},
         [](RemoteDoor& r) { return wait_for_after(r.caller, "Please wait a moment", "\f"); },
         Query::whole,
         ""},
        {"InsideTemperaturePage",
         remote_door_sys("5"),
         {},
         [](RemoteDoor& r) { return wait_for_prompt_after(r, "OUTDOOR TEMPERATURE"); },
         Query::whole,
         "WIND SPEED AND DIRECTION"},
        {"InsideWindPage",
         remote_door_sys("5"),
         {},
         [](RemoteDoor& r) { return wait_for_prompt_after(r, "WIND SPEED AND DIRECTION"); },
         Query::whole,
         "OUTDOOR HUMIDITY"},
        {"InsideHumidityPage",
         remote_door_sys("5"),
         {},
         [](RemoteDoor& r) { return wait_for_prompt_after(r, "OUTDOOR HUMIDITY"); },
         Query::whole,
         report_pause_text},
        {"FirstPagingPrompt",
         remote_door_sys("0"),
         {},
         [](RemoteDoor& r) { return r.caller.wait_for(paging_prompt); },
         Query::whole,
         "WIND SPEED AND DIRECTION"},
        {"SecondPagingPrompt",
         remote_door_sys("0"),
         {},
         [](RemoteDoor& r) {
             return answer_prompts(r, 1) && r.caller.wait_for_count(paging_prompt, 2);
         },
         Query::whole,
         "OUTDOOR HUMIDITY"},
        {"EndOfReportPause",
         remote_door_sys("0"),
         {},
         [](RemoteDoor& r) { return answer_prompts(r, 2) && r.caller.wait_for(report_pause_text); },
         Query::whole,
         returning_text},
        // The key is answered and the common ending's text sent: the door is in its pause.
        {"CommonEndingPause",
         remote_door_sys("0"),
         {},
         [](RemoteDoor& r) {
             if (!answer_prompts(r, 2) || !r.caller.wait_for(report_pause_text)) {
                 return false;
             }
             r.caller.type("x");
             return r.caller.wait_for(returning_text + "\r\n\r\n");
         },
         Query::whole,
         "",
         true},
        // No minutes left: the first counted line end takes the time-up ending, whose own
        // line goes to the caller before the common ending's pause.
        {"TimeUpEnding",
         no_time_left(),
         {},
         [](RemoteDoor& r) { return r.caller.wait_for(returning_text + "\r\n\r\n"); },
         Query::none,
         "Please wait",
         true},
    };
    return table;
}

class CallerFault : public ::testing::TestWithParam<std::tuple<std::size_t, Act>> {};

// The name of a stage-and-act case: letters and digits.
template <typename Info>
std::string case_name(const char* stage, const Info& info) {
    return stage + std::string(std::get<1>(info.param).name);
}

TEST_P(CallerFault, EndsTheDoorWithOneEndingAndNothingLeft) {
    const Stage& stage = stages()[std::get<0>(GetParam())];
    const Act& act = std::get<1>(GetParam());
    RemoteDoor remote(stage.drop_file, stage.station.sim_arguments, stage.station.reply_wait_ms);
    ASSERT_TRUE(stage.reach(remote)) << remote.caller.received() << remote.door->output();

    const auto at = std::chrono::steady_clock::now();
    std::optional<int> status;
    if (act.signal == 0) {
        remote.caller.hang_up();
    } else {
        remote.door->signal(act.signal);
    }
    status = remote.door->wait_exit(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - at, end_bound);
    EXPECT_EQ(status, 0);

    const std::string console = remote.door->output();
    EXPECT_EQ(occurrences(console, returning_text), 1u) << "exactly one ending";
    if (stage.inside_ending) {
        EXPECT_EQ(occurrences(console, carrier_lost_text), 0u) << "no second ending";
        EXPECT_EQ(remote.door->modes().c_lflag, remote.door->modes_before().c_lflag);
        EXPECT_EQ(remote.door->modes().c_iflag, remote.door->modes_before().c_iflag);
    } else {
        EXPECT_EQ(occurrences(console, carrier_lost_text), 1u);
        expect_carrier_lost_ending(*remote.door);
        EXPECT_EQ(occurrences(remote.caller.received(), returning_text), 0u)
            << "after a carrier loss nothing more reaches the caller";
    }
    if (!stage.not_reached.empty()) {
        EXPECT_EQ(remote.caller.received().find(stage.not_reached), std::string::npos)
            << "the session went past the stage";
    }

    const std::size_t commands = remote.sim->commands().size();
    switch (stage.query) {
        case Query::none:
            EXPECT_EQ(commands, 0u);
            break;
        case Query::whole:
            EXPECT_EQ(commands, query_commands().size());
            break;
        case Query::cut:
            EXPECT_LT(commands, query_commands().size()) << "the query ends where it is";
            break;
    }
    if (stage.during_query && act.signal == 0) {
        EXPECT_TRUE(eventually([&] {
            return remote.door_log().find(" station carrier lost during the station query ") !=
                   std::string::npos;
        })) << remote.door_log();
    }
    EXPECT_TRUE(processes_in_session(remote.door->pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryStage, CallerFault,
                         ::testing::Combine(::testing::Range<std::size_t>(0, stages().size()),
                                            ::testing::ValuesIn(acts)),
                         [](const ::testing::TestParamInfo<CallerFault::ParamType>& info) {
                             return case_name(stages()[std::get<0>(info.param)].name, info);
                         });

// With the caller on standard input and output the console is off: the caller's stream is all
// the door writes, and the terminal gets its modes back at the end.
TEST(StdioCaller, TheCallerGetsTheWholeSessionAndNothingOfTheConsole) {
    StdioDoor stdio;
    ProgramRun& door = *stdio.door;
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        ASSERT_TRUE(door.wait_for_count(paging_prompt, prompt)) << door.output();
        door.type("\r");
    }
    ASSERT_TRUE(door.wait_for(report_pause_text));
    door.type("x");
    EXPECT_EQ(door.wait_exit(10s), 0);

    const std::string sent = door.output();
    EXPECT_TRUE(sent.starts_with("\f\x1b[1;37;40m Welcome, Joe, to ")) << sent.substr(0, 40);
    const std::string tail = "\x1b[1;32;40m" + returning_text + "\r\n\r\n";
    ASSERT_GT(sent.size(), tail.size());
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
    EXPECT_EQ(sent.find("authorized until"), std::string::npos) << "no status area";
    EXPECT_EQ(sent.find("entered at"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.find(report_pause_text)).find('x'), std::string::npos)
        << "the key is neither echoed by the door nor by the terminal";
    EXPECT_EQ(door.modes().c_lflag, door.modes_before().c_lflag);
    EXPECT_EQ(door.modes().c_iflag, door.modes_before().c_iflag);
    EXPECT_EQ(door.modes().c_oflag, door.modes_before().c_oflag);
    EXPECT_TRUE(processes_in_session(door.pid()).empty());
}

// While the door port is set aside for the station session the line stays raw: keys the caller
// types then are neither echoed back by the terminal nor cooked into lines.
TEST(StdioCaller, KeysTypedDuringTheStationQueryAreNotEchoed) {
    StdioDoor stdio(slow_station.sim_arguments, nullptr, slow_station.reply_wait_ms);
    ProgramRun& door = *stdio.door;
    ASSERT_TRUE(eventually([&] { return stdio.sim->commands().size() >= 10; }));
    door.type("zq");
    ASSERT_TRUE(door.wait_for(paging_prompt)) << door.output();
    EXPECT_EQ(door.output().find("zq"), std::string::npos) << door.output();
    door.signal(SIGTERM);
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_EQ(door.modes().c_lflag, door.modes_before().c_lflag);
}

// A hang-up on a stdio line that is not the door's controlling terminal comes without SIGHUP:
// the door finds it on the line itself, at a prompt or, during the station session, on the
// line set aside, which ends the query there.
TEST(StdioCaller, AHangUpWithoutSighupIsACarrierLossToo) {
    struct Case {
        const char* stage;
        Station station;
        bool during_query;
    };
    for (const Case& c :
         {Case{"first paging prompt", {}, false}, Case{"station query", slow_station, true}}) {
        CallerLine caller;
        StdioDoor stdio(c.station.sim_arguments, &caller, c.station.reply_wait_ms);
        ASSERT_TRUE(c.during_query ? eventually([&] { return stdio.sim->commands().size() >= 10; })
                                   : caller.wait_for(paging_prompt))
            << c.stage << ": " << caller.received() << stdio.door->output();
        const auto at = std::chrono::steady_clock::now();
        caller.hang_up();
        EXPECT_EQ(stdio.door->wait_exit(10s), 0) << c.stage;
        EXPECT_LT(std::chrono::steady_clock::now() - at, end_bound) << c.stage;
        if (c.during_query) {
            EXPECT_LT(stdio.sim->commands().size(), query_commands().size()) << c.stage;
        } else {
            EXPECT_EQ(stdio.sim->commands().size(), query_commands().size()) << c.stage;
        }
        EXPECT_EQ(stdio.door->output(), "") << c.stage << ": the console is off";
        EXPECT_TRUE(processes_in_session(stdio.door->pid()).empty()) << c.stage;
    }
}

struct StdioStage {
    const char* name;
    Station station;
    std::function<bool(StdioDoor&)> reach;
};

const std::vector<StdioStage>& stdio_stages() {
    static const std::vector<StdioStage> table = {
        {"FirstPagingPrompt", {}, [](StdioDoor& d) { return d.door->wait_for(paging_prompt); }},
        {"StationQuery", slow_station,
         [](StdioDoor& d) { return eventually([&] { return d.sim->commands().size() >= 10; }); }},
        {"EndOfReportPause",
         {},
         [](StdioDoor& d) {
             for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
                 if (!d.door->wait_for_count(paging_prompt, prompt)) {
                     return false;
                 }
                 d.door->type("\r");
             }
             return d.door->wait_for(report_pause_text);
         }},
    };
    return table;
}

class StdioCallerFault : public ::testing::TestWithParam<std::tuple<std::size_t, Act>> {};

TEST_P(StdioCallerFault, EndsTheDoorAndSendsNothingMore) {
    const StdioStage& stage = stdio_stages()[std::get<0>(GetParam())];
    const Act& act = std::get<1>(GetParam());
    StdioDoor stdio(stage.station.sim_arguments, nullptr, stage.station.reply_wait_ms);
    ProgramRun& door = *stdio.door;
    ASSERT_TRUE(stage.reach(stdio)) << door.output();

    const auto at = std::chrono::steady_clock::now();
    if (act.signal == 0) {
        close_terminal(door);
    } else {
        door.signal(act.signal);
    }
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - at, end_bound);
    const std::string sent = door.output();
    EXPECT_EQ(sent.find(returning_text), std::string::npos) << "nothing after the carrier loss";
    EXPECT_EQ(sent.find(carrier_lost_text), std::string::npos) << "the console is off";
    if (act.signal != 0) {  // modes() cannot be read once the terminal is closed
        EXPECT_EQ(door.modes().c_lflag, door.modes_before().c_lflag);
        EXPECT_EQ(door.modes().c_iflag, door.modes_before().c_iflag);
        EXPECT_EQ(door.modes().c_oflag, door.modes_before().c_oflag);
    }
    EXPECT_TRUE(processes_in_session(door.pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(EveryStage, StdioCallerFault,
                         ::testing::Combine(::testing::Range<std::size_t>(0, stdio_stages().size()),
                                            ::testing::ValuesIn(acts)),
                         [](const ::testing::TestParamInfo<StdioCallerFault::ParamType>& info) {
                             return case_name(stdio_stages()[std::get<0>(info.param)].name, info);
                         });

}  // namespace
}  // namespace brelon::testing
