// The sysop's guide's recipes for trying every hand-off without a BBS, run as the guide writes
// them: its set-up block, then each fenced block of a recipe in a terminal of its own (a pty),
// started in order once the one before is ready, with the samples laid out as the package
// installs them and the programs of this build on PATH. A recipe works when its caller gets the
// whole report, the door ends with status 0 and the session's log line says the station answered.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/remote_door.h"

namespace brelon::testing {
namespace {

namespace fs = std::filesystem;

const fs::path source_dir = BRELON_SOURCE_DIR;
const std::string installed_examples = "/usr/share/doc/brelon/examples";

std::string contents_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The guide's section `title` (a "## " heading), up to the next such heading.
std::string guide_section(const std::string& title) {
    const std::string guide = contents_of(source_dir / "docs" / "sysop.md");
    const std::size_t start = guide.find("\n## " + title + "\n");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = guide.find("\n## ", start + 1);
    return guide.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The ```sh blocks of `text`, in order.
std::vector<std::string> shell_blocks(std::string_view text) {
    std::vector<std::string> blocks;
    const std::string_view open = "\n```sh\n";
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
        const std::size_t body = at + open.size();
        const std::size_t close = text.find("\n```", body);
        if (close == std::string_view::npos) {
            break;
        }
        blocks.emplace_back(text.substr(body, close - body + 1));
        at = close + 1;
    }
    return blocks;
}

// The text of the "### `heading`" subsection of `section`.
std::string subsection(const std::string& section, const std::string& heading) {
    const std::size_t start = section.find("\n### " + heading + "\n");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = section.find("\n### ", start + 1);
    return section.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// `text` with every `from` replaced by `to`.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What a recipe's terminal shows before the next one may start.
enum class Ready {
    station_printed,  // station-sim printed its endpoint
    line_linked,      // socat linked its pty as caller-line
    bbs_listening,    // socat listens for the caller
    nothing,          // the last terminal
};

struct Recipe {
    std::string name;  // the test's
    std::string heading;
    std::vector<Ready> terminals;
    std::size_t caller;  // the terminal the caller sees the report in
    std::size_t door;    // the terminal whose last command is the door
    std::string greeting;
    std::vector<std::string> tools;  // the programs of Debian's it runs, besides bash
    // What the caller types to end its terminal once back at the "BBS", when it does not end
    // with the session.
    std::optional<std::string> leave_key = std::nullopt;
};

// Names the recipe in a failure's report.
void PrintTo(const Recipe& recipe, std::ostream* out) {
    *out << recipe.heading;
}

const std::vector<Recipe> recipes = {
    {"LocalSession",
     "A local session",
     {Ready::station_printed, Ready::nothing},
     1,
     1,
     "Welcome, Sam",
     {}},
    {"StdioOnScript",
     "The caller on standard input and output, on a pty: script",
     {Ready::station_printed, Ready::nothing},
     1,
     1,
     "Welcome, Joe",
     {"script"}},
    {"SerialLineOnSocatPty",
     "The caller on a serial line: a pty pair from socat",
     {Ready::station_printed, Ready::line_linked, Ready::nothing},
     1,
     2,
     "Welcome, Joe",
     {"socat"},
     "\x1d"},
    {"Door32SocketFromSocat",
     "The caller's socket, handed over with DOOR32.SYS: socat and telnet",
     {Ready::station_printed, Ready::bbs_listening, Ready::nothing},
     2,
     1,
     "Welcome, Joe",
     {"socat", "telnet"}},
};

// One machine as the guide's reader has it: a home, the samples where the package puts them
// (here a copy, as CMakeLists.txt installs them: share/examples and the two sample
// configurations), and this build's programs on PATH and as the wrappers' $BRELON.
class TryingMachine {
  public:
    TryingMachine() {
        fs::create_directories(examples());
        for (const auto& entry : fs::directory_iterator(source_dir / "share" / "examples")) {
            fs::copy_file(entry.path(), examples() / entry.path().filename());
        }
        for (const char* sample : {"BRELON.CFG", "QUILMAR.CFG"}) {
            fs::copy_file(source_dir / "share" / sample, examples() / sample);
        }
        fs::create_directories(bin());
        fs::create_symlink(BRELON_BIN, bin() / "brelon");
        fs::create_symlink(STATION_SIM_BIN, bin() / "station-sim");
        fs::create_directories(home());
    }

    fs::path examples() const { return root_.path() / "examples"; }
    fs::path bin() const { return root_.path() / "bin"; }
    fs::path home() const { return root_.path() / "home"; }
    fs::path scratch() const { return home() / "brelon-try"; }

    // `block` in a terminal of its own, run by bash from the home directory, with the guide's
    // installed paths and ports made this machine's.
    std::unique_ptr<ProgramRun> terminal(std::string block) const {
        block = replaced_all(block, installed_examples, examples().string());
        for (const auto& [from, to] : replacements) {
            block = replaced_all(block, from, to);
        }
        const char* path = std::getenv("PATH");
        return std::make_unique<ProgramRun>(
            RunOptions{"/bin/bash",
                       {"-c", block},
                       home(),
                       {{"HOME", home().string()},
                        {"PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin")},
                        {"BRELON", BRELON_BIN}}});
    }

    // What the guide's text becomes here: its ports and the station's pty path.
    std::map<std::string, std::string> replacements;

  private:
    TempDir root_;
};

// The first line `station` printed: its endpoint.
std::string first_line(const ProgramRun& station) {
    const std::string output = station.output();
    return output.substr(0, output.find_first_of("\r\n"));
}

// Waits until `run` shows it is `ready`; false when it ended or the time ran out first.
bool wait_until_ready(ProgramRun& run, Ready ready, const TryingMachine& machine, int bbs_port) {
    switch (ready) {
        case Ready::station_printed:
            return run.wait_for("\n", 20s) &&
                   (first_line(run).starts_with("/dev/") || first_line(run).starts_with("tcp:"));
        case Ready::line_linked:
            return eventually([&] { return fs::exists(machine.scratch() / "caller-line"); }, 20s);
        case Ready::bbs_listening:
            return eventually(
                       [&] {
                           for (pid_t pid : processes_in_session(run.pid())) {
                               if (holds_loopback_socket(pid, bbs_port, true)) {
                                   return true;
                               }
                           }
                           return !run.running();
                       },
                       20s) &&
                   run.running();
        case Ready::nothing:
            return true;
    }
    return false;
}

// Starts the recipe's terminals in order; a terminal that listens and ends before it is ready
// (another program was given its port first) is started again on another port.
std::vector<std::unique_ptr<ProgramRun>> start_terminals(TryingMachine& machine,
                                                         const Recipe& recipe,
                                                         const std::vector<std::string>& blocks) {
    std::vector<std::unique_ptr<ProgramRun>> terminals;
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        bool ready = false;
        for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
            const Ready wanted = recipe.terminals[index];
            if (wanted == Ready::station_printed) {
                machine.replacements["3333"] = std::to_string(free_port());
            } else if (wanted == Ready::bbs_listening) {
                machine.replacements["2323"] = std::to_string(free_port());
            }
            auto run = machine.terminal(blocks[index]);
            ready = wait_until_ready(*run, wanted, machine,
                                     std::atoi(machine.replacements["2323"].c_str()));
            if (ready && wanted == Ready::station_printed) {
                machine.replacements["/dev/pts/N"] = first_line(*run);
            }
            if (ready || attempt == 2) {
                EXPECT_TRUE(ready) << "terminal " << index + 1 << " of \"" << recipe.heading
                                   << "\" is not ready:\n"
                                   << blocks[index] << run->output();
                terminals.push_back(std::move(run));
            }
        }
    }
    return terminals;
}

class GuideRecipe : public ::testing::TestWithParam<Recipe> {};

TEST_P(GuideRecipe, TheCallerGetsTheReport) {
    const Recipe& recipe = GetParam();
    for (const std::string& tool : recipe.tools) {
        if (!fs::exists("/usr/bin/" + tool)) {
            GTEST_SKIP() << tool << " is not installed (tools/deps.sh installs it)";
        }
    }
    const std::string section = guide_section("Trying it without hardware");
    const std::vector<std::string> set_up = shell_blocks(section.substr(0, section.find("\n### ")));
    const std::vector<std::string> blocks = shell_blocks(subsection(section, recipe.heading));
    ASSERT_EQ(set_up.size(), 1U) << "the section's set-up block";
    ASSERT_EQ(blocks.size(), recipe.terminals.size()) << "the terminals of: " << recipe.heading;

    TryingMachine machine;
    auto set_up_run = machine.terminal(set_up.front());
    ASSERT_EQ(set_up_run->wait_exit(), 0) << set_up_run->output();

    auto terminals = start_terminals(machine, recipe, blocks);
    ASSERT_EQ(terminals.size(), blocks.size());
    ProgramRun& caller = *terminals[recipe.caller];
    ProgramRun& door = *terminals[recipe.door];
    ASSERT_TRUE(caller.wait_for(recipe.greeting, 20s)) << caller.output() << door.output();
    ASSERT_TRUE(finish_door_session(caller)) << caller.output();
    EXPECT_EQ(door.wait_exit(20s), 0) << door.output();
    if (recipe.leave_key) {
        caller.type(*recipe.leave_key);
    }
    for (std::size_t index = 1; index < terminals.size(); ++index) {
        EXPECT_TRUE(terminals[index]->wait_exit(20s).has_value())
            << "terminal " << index + 1 << " goes on after the session:\n"
            << blocks[index];
    }
    // The session's line is the last the door writes; a recipe that left out a variable the
    // door needs has it logged before.
    ASSERT_TRUE(eventually(
        [&] {
            return contents_of(machine.scratch() / "brelon.log").find("session ") !=
                   std::string::npos;
        },
        5s));
    const std::string log = contents_of(machine.scratch() / "brelon.log");
    EXPECT_NE(log.find("station answered"), std::string::npos) << log;
    EXPECT_EQ(log.find("missing"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(EveryHandOff, GuideRecipe, ::testing::ValuesIn(recipes),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace brelon::testing
