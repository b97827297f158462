// The programs' command lines: --help and --version answer on standard output and end with
// status 0; a refused one is one line naming the option or the value, then the pointer to
// --help, on standard error, and status 2. Every --help fits a 79-column terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/program_run.h"

namespace brelon::testing {
namespace {

// A status of -1 means that the program did not start or that a signal ended it; an exit status is
// 0 to 255, so the two cannot be confused.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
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
    // The program's name goes in as argv[0] before any pointer is taken, because inserting later
    // could move the strings and leave the pointers in argv dangling.
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // The argument list has to end with a null pointer, which is how posix_spawn finds its end.
    argv.push_back(nullptr);
    // With an empty environment, settings such as BRELON_CHARSET in the shell that runs the tests
    // cannot change what a program answers.
    char* no_environment[] = {nullptr};
    pid_t pid = -1;
    Finished finished;
    // posix_spawn returns an error number rather than setting errno, so 0 is the only success.
    // After a failure there is no child to wait for, and the status stays -1.
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), no_environment) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Both files are read after waitpid, when the child has written all it will, and while the
    // temporary directory is still in scope.
    finished.out = contents_of(out);
    finished.err = contents_of(err);
    return finished;
}

// One command line and what it must give. Both patterns go through regex_match, so an empty
// pattern demands that nothing was written on that stream.
struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int status;
    std::string out_pattern;  // the whole of standard output; standard error the same way
    std::string err_pattern;
};

// A pattern of exactly what a refused command line writes on standard error.
std::string refusal(std::string_view program, std::string_view why) {
    // For "station-sim" and "--log: needs a value" the text is "station-sim: --log: needs a
    // value", then "Try 'station-sim --help'." on a second line, each with its newline.
    const std::string text = std::string(program) + ": " + std::string(why) + "\nTry '" +
                             std::string(program) + " --help'.\n";
    // Puts a backslash before each character that a regular expression treats specially, so the
    // text matches only itself: "(one drop file only)" becomes "\(one drop file only\)". In the
    // replacement, $& stands for the character found.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(OperatorCommandLines, AnswerOrRefuseInOneLine) {
    // [^]* matches any run of characters, newlines included, where .* would stop at the end of a
    // line. The first line of this usage is fixed in full; the other two patterns fix only how the
    // text begins.
    const std::string quilmar_usage = "usage: quilmar \\[--help \\| -h \\| --version\\]\n[^]*";
    const std::string sim_usage = "usage: station-sim [^]*";
    const std::string any_usage = "usage: [^]*";
    // Some rows are about how arguments combine. After "--" even --help is a plain argument and is
    // refused, while "--cr -h" still gives the help. --plain is refused for want of --bulletin,
    // and DOOR.SYS, accepted as a drop file elsewhere, is refused beside it.
    const std::vector<Case> cases = {
        {QUILMAR_BIN, {"--version"}, 0, "quilmar [0-9]+\\.[0-9]+\n", ""},
        {QUILMAR_BIN, {"--help"}, 0, quilmar_usage, ""},
        {QUILMAR_BIN, {"-h"}, 0, quilmar_usage, ""},
        {QUILMAR_BIN, {"--", "--help"}, 2, "", refusal("quilmar", "'--help': unexpected argument")},
        {QUILMAR_BIN, {"--verbose"}, 2, "", refusal("quilmar", "--verbose: unknown option")},
        {QUILMAR_BIN,
         {"QUILMAR.CFG"},
         2,
         "",
         refusal("quilmar", "'QUILMAR.CFG': unexpected argument")},
        {STATION_SIM_BIN, {"--version"}, 0, "station-sim [0-9]+\\.[0-9]+\n", ""},
        {STATION_SIM_BIN, {"--help"}, 0, sim_usage, ""},
        {STATION_SIM_BIN, {"--cr", "-h"}, 0, sim_usage, ""},
        {STATION_SIM_BIN,
         {"--verbose"},
         2,
         "",
         refusal("station-sim", "--verbose: unknown option")},
        {STATION_SIM_BIN,
         {"--baud", "abc"},
         2,
         "",
         refusal("station-sim", "--baud: 'abc' is not a number")},
        {STATION_SIM_BIN,
         {"--listen", "70000"},
         2,
         "",
         refusal("station-sim", "--listen: '70000' is not from 0 to 65535")},
        {STATION_SIM_BIN,
         {"--baud", "0"},
         2,
         "",
         refusal("station-sim", "--baud: '0' is not 1 or more")},
        {STATION_SIM_BIN, {"--log"}, 2, "", refusal("station-sim", "--log: needs a value")},
        {STATION_SIM_BIN,
         {"--", "--cr"},
         2,
         "",
         refusal("station-sim", "'--cr': unexpected argument")},
        {BRELON_BIN, {"-h"}, 0, any_usage, ""},
        {BRELON_BIN, {"--frobnicate"}, 2, "", refusal("brelon", "--frobnicate: unknown option")},
        {BRELON_BIN,
         {"DOOR.SYS", "x"},
         2,
         "",
         refusal("brelon", "'x': unexpected argument (one drop file only)")},
        {BRELON_BIN, {"--bulletin"}, 2, "", refusal("brelon", "--bulletin: needs a value")},
        {BRELON_BIN,
         {"--bulletin", "W.ANS", "--charset", "latin1"},
         2,
         "",
         refusal("brelon", "--charset: 'latin1' is not cp437, utf-8 or ascii")},
        {BRELON_BIN,
         {"--plain", "DOOR.SYS"},
         2,
         "",
         refusal("brelon", "--plain: only with --bulletin FILE")},
        {BRELON_BIN,
         {"--bulletin", "W.ANS", "DOOR.SYS"},
         2,
         "",
         refusal("brelon", "'DOOR.SYS': unexpected argument (a bulletin reads no drop file)")},
        {BRIDGE_BIN, {"-h"}, 0, any_usage, ""},
        {BRIDGE_BIN,
         {"--stale", "5m", "--pty", "-"},
         2,
         "",
         refusal("station-bridge", "--stale: '5m' is not a number")},
    };
    for (const Case& c : cases) {
        // The failure messages show the command line as it was run, since many rows share a
        // program.
        std::string name = c.program;
        for (const std::string& argument : c.arguments) {
            name += " " + argument;
        }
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

TEST(OperatorCommandLines, HelpFitsSeventyNineColumnsAndNamesItsOptions) {
    for (const char* program : {BRELON_BIN, QUILMAR_BIN, STATION_SIM_BIN, BRIDGE_BIN}) {
        const Finished finished = run_to_end(program, {"--help"});
        EXPECT_EQ(finished.status, 0) << program;
        std::istringstream lines(finished.out);
        std::string line;
        while (std::getline(lines, line)) {
            // getline has already dropped the newline, so it does not count towards the 79. The
            // size is in bytes, so a character outside ASCII would count more than once.
            EXPECT_LE(line.size(), 79u) << program << ": " << line;
        }
        for (const char* option : {"--help", "-h", "--version", "--"}) {
            // The leading space keeps one option from being found inside another: " -h" does not
            // occur in " --help". It also means that "[--help" in a usage line does not count, and
            // the option must appear after a space as well.
            EXPECT_NE(finished.out.find(std::string(" ") + option), std::string::npos)
                << program << " --help does not name " << option;
        }
    }
}

}  // namespace
}  // namespace brelon::testing
