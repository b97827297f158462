// The operator programs' command lines: --help and --version answer on standard output and end
// with status 0; anything they do not know puts the usage on standard error and ends with 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "reset/reset_utility.h"
#include "support/program_run.h"

namespace brelon::testing {
namespace {

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `program` with `arguments`, standard input from /dev/null and each output to a file, so
// the two streams stay apart; waits for it to end.
Finished run_to_end(const std::string& program, std::vector<std::string> arguments) {
    TempDir dir;
    const std::string out = (dir.path() / "out").string();
    const std::string err = (dir.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};
    pid_t pid = -1;
    Finished finished;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), no_environment) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    finished.out = contents_of(out);
    finished.err = contents_of(err);
    return finished;
}

struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    std::string out_pattern;  // the whole of standard output; standard error the same way
    std::string err_pattern;
};

TEST(OperatorCommandLines, AnswerOrRefuseAsTheirUsageSays) {
    const std::string quilmar_usage = "usage: quilmar \\[--help \\| --version\\]\n[^]*";
    const std::string sim_usage = "usage: station-sim \\[--help \\| --version\\]\n[^]*";
    const std::vector<Case> cases = {
        {QUILMAR_BIN, {"--version"}, 0, "quilmar " + std::string(reset::version_text) + "\n", ""},
        {QUILMAR_BIN, {"--help"}, 0, quilmar_usage, ""},
        {QUILMAR_BIN, {"-h"}, 0, quilmar_usage, ""},
        {QUILMAR_BIN, {"--verbose"}, 2, "", "quilmar: cannot use --verbose here\n" + quilmar_usage},
        {QUILMAR_BIN, {"QUILMAR.CFG"}, 2, "", "quilmar: cannot use QUILMAR.CFG here\n[^]*"},
        {QUILMAR_BIN, {"--version", "--help"}, 2, "", "quilmar: cannot use --help here\n[^]*"},
        {STATION_SIM_BIN, {"--version"}, 0, "station-sim [0-9]+\\.[0-9]+\n", ""},
        {STATION_SIM_BIN, {"--help"}, 0, sim_usage, ""},
        {STATION_SIM_BIN,
         {"--verbose"},
         2,
         "",
         "station-sim: cannot use --verbose here\n" + sim_usage},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.program) + " " + c.arguments.front();
        const Finished finished = run_to_end(c.program, c.arguments);
        EXPECT_EQ(finished.status, c.status) << name;
        EXPECT_TRUE(std::regex_match(finished.out, std::regex(c.out_pattern)))
            << name << " wrote on standard output:\n"
            << finished.out;
        EXPECT_TRUE(std::regex_match(finished.err, std::regex(c.err_pattern)))
            << name << " wrote on standard error:\n"
            << finished.err;
    }
}

}  // namespace
}  // namespace brelon::testing
