// The real reset utility on a pty against station-sim: what the station receives, the console
// as a terminal renders it, and every way a run ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>

#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// The leading space counts: these lines are compared with whole rows of the screen, so a change of
// blanks in the program's text fails the tests.
const std::string closing = " All commands have been sent, Weather Station is reset.";
const std::string title = " QUILMAR, Version 1.00, Copyright (C) 2026 the brelon developers";
const std::string identification = " brelon serial kit 1.0 for Linux (termios, TCP, stdio)";

// These are the settings a run needs before it can open the port. Used alone, they make a file
// that has no command line at all.
const std::vector<std::string> station_keys = {"WXPORT=1", "WXCOM=8N1", "WXBAUD=9600"};

// The settings go in front because the first command line ends them; keys placed after it would
// not be read.
std::vector<std::string> keys_then(std::vector<std::string> lines) {
    lines.insert(lines.begin(), station_keys.begin(), station_keys.end());
    return lines;
}

// The endpoint goes to COM1, the port that station_keys selects with WXPORT=1. An empty endpoint
// leaves BRELON_COM1 out, which is how the tests get a port without an endpoint. The short reply
// wait keeps runs against the simulator quick.
std::map<std::string, std::string> station_environment(const std::string& endpoint,
                                                       const char* reply_wait = "50") {
    std::map<std::string, std::string> env = {{"BRELON_REPLY_WAIT_MS", reply_wait}};
    if (!endpoint.empty()) {
        env["BRELON_COM1"] = endpoint;
    }
    return env;
}

// A finished run, seen both as raw output and as the screen a terminal would show. The rows serve
// for layout and text, the raw output for control sequences and for counting.
struct Ended {
    // An empty status equals neither 0 nor 1, so a run that gave none fails the status checks.
    std::optional<int> status;
    // Counted from the moment the caller passes in, which may be the start of the program, a key
    // typed or a signal sent.
    std::chrono::milliseconds took;
    // From its first output: what a check that it did not pause measures, leaving out the
    // start, which a loaded machine makes slow.
    std::chrono::milliseconds after_output;
    std::vector<std::string> rows;
    std::string dump;
    std::string output;
};

// The clock is read right after the exit, so rendering the screen is not counted. The output is
// taken after the exit too, so that the last lines are in it.
Ended run_to_end(ProgramRun& run, std::chrono::steady_clock::time_point started,
                 std::chrono::milliseconds timeout = 20s) {
    Ended ended;
    ended.status = run.wait_exit(timeout);
    const auto now = std::chrono::steady_clock::now();
    ended.took = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    // A run that printed nothing has no first output; `started` then stands in, and after_output
    // equals took.
    ended.after_output = std::chrono::duration_cast<std::chrono::milliseconds>(
        now - run.first_output_at().value_or(started));
    ended.output = run.output();
    Screen screen;
    screen.feed(ended.output);
    ended.rows = screen.rows();
    ended.dump = screen.dump();
    return ended;
}

Ended run_quilmar(const TempDir& dir, const std::string& endpoint) {
    ProgramRun run({QUILMAR_BIN, {}, dir.path(), station_environment(endpoint)});
    return run_to_end(run, run.started_at());
}

// The rows from the first one that shows `text` on; empty when none does.
std::vector<std::string> rows_from(const std::vector<std::string>& rows, const std::string& text) {
    // The whole row has to match, and the first match wins. Since the result runs to the end of
    // the screen, the difference between two such results is the distance between their rows.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows[row] == text) {
            return {rows.begin() + static_cast<std::ptrdiff_t>(row), rows.end()};
        }
    }
    return {};
}

// True when some row equals the text exactly; a row that merely contains it does not count.
bool shows(const Ended& ended, const std::string& row) {
    return !rows_from(ended.rows, row).empty();
}

// A full run in which the commands are spelled in the ways the file allows, checked at three
// places: what the station took, the rows on the screen and the colours.
TEST(Quilmar, SendsEachCommandAndShowsItWithTheAnswer) {
    TempDir dir;
    // Each line pairs a command with its answer, separated by a tab. The commands are written as
    // they arrive at the station, with their AT prefix.
    dir.write("replies.txt", "ATRT\t13:45:02\nATRD\t95/07/14\nATZ\tRESET DONE\nATA\tOK A\n");
    // "RT   read the time" is sent as ATRT without the remark, and the indented lower-case "rd" as
    // ATRD. ATZ has its prefix already and gets no second one, while A becomes ATA. The later
    // WXBAUD=0, the COMMAND= without a value and the remark send nothing, which leaves four
    // commands.
    dir.write("QUILMAR.CFG",
              dos_text(keys_then({"COMMAND=RT   read the time", "  command=rd", "WXBAUD=0",
                                  "COMMAND=ATZ", "COMMAND=A", "COMMAND=", "; the end"}),
                       true));
    StationSimRun sim(dir, {"--replies", (dir.path() / "replies.txt").string()});
    // A lock directory of the test's own: the machine's may be one every user may write, which
    // the console would tell.
    auto environment = station_environment(sim.endpoint());
    environment["BRELON_LOCK_DIR"] = dir.path().string();
    auto started = std::chrono::steady_clock::now();
    ProgramRun run({QUILMAR_BIN, {}, dir.path(), environment});
    Ended ended = run_to_end(run, started);
    EXPECT_EQ(ended.status, 0);

    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"ATRT", "ATRD", "ATZ", "ATA"}));
    // The parsed commands above do not show how lines end, so the raw bytes are compared as well.
    EXPECT_EQ(sim.wire(), "ATRT\r\nATRD\r\nATZ\r\nATA\r\n") << "each command ended by CR LF";

    const std::vector<std::string> expected = {
        title, "",           identification, "",     "ATRT", "13:45:02", "ATRD", "95/07/14",
        "ATZ", "RESET DONE", "ATA",          "OK A", "",     closing,    ""};
    // A shorter screen has to stop the test here, because the range of 15 rows below would run
    // past its end.
    ASSERT_GE(ended.rows.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(ended.rows.begin(), ended.rows.begin() + 15), expected)
        << ended.dump;

    // Cells count from 1, so the closing line, the fourteenth expected row, is row 14. Lines that
    // begin with a space are looked at in column 2, and commands in column 1.
    Screen screen;
    screen.feed(ended.output);
    EXPECT_EQ(screen.cell(1, 2).foreground, 15) << "the title in bright white";
    // DOS and ANSI swap the bits for blue and red. DOS 11 is 8 + 2 + 1, bright green and blue;
    // with blue at 4 that becomes 8 + 2 + 4 = 14.
    EXPECT_EQ(screen.cell(3, 2).foreground, 14) << "DOS light cyan 11 is ANSI 14";
    EXPECT_EQ(screen.cell(5, 1).foreground, 7) << "commands in light grey";
    EXPECT_EQ(screen.cell(14, 2).foreground, 7) << "the closing line in light grey";
    for (int row : {1, 3, 5}) {
        EXPECT_EQ(screen.cell(row, 2).background, 0) << row;
    }
    // These flags include echo and line editing, so the user's shell gets its terminal back as it
    // was.
    EXPECT_EQ(run.modes().c_lflag, run.modes_before().c_lflag);
}

// Into a file or a pipe, as cron runs it, the run reads as plain text: the same lines, no
// control of the terminal's.
TEST(Quilmar, WritesPlainTextWhereItsOutputIsNoTerminal) {
    TempDir dir;
    dir.write("replies.txt", "ATRT\t13:45:02\n");
    dir.write("QUILMAR.CFG", dos_text(keys_then({"COMMAND=RT"}), true));
    StationSimRun sim(dir, {"--replies", (dir.path() / "replies.txt").string()});
    auto environment = station_environment(sim.endpoint());
    environment["BRELON_LOCK_DIR"] = dir.path().string();
    // Lines end in a bare LF here, and the text is compared in full, so a single escape sequence
    // or CR would fail the test.
    const std::string expected =
        title + "\n\n" + identification + "\n\nATRT\n13:45:02\n\n" + closing + "\n\n";
    // One case writes straight to a file and the other into a pipe. The shell waits for cat, so
    // out.txt is complete when the run has exited. Each redirect truncates the file, so both cases
    // can share the directory and the simulator.
    for (const std::string redirect : {" >out.txt", " | cat >out.txt"}) {
        ProgramRun run({"/bin/sh",
                        {"-c", std::string("exec ") + QUILMAR_BIN + redirect},
                        dir.path(),
                        environment});
        ASSERT_EQ(run.wait_exit(20s), 0) << redirect;
        EXPECT_EQ(dir.read("out.txt"), expected) << redirect;
    }
}

// The first line that mentions COMMAND= ends the settings, wherever in the line it stands. The
// cases show what follows from that for the commands sent and for settings that come too late.
TEST(Quilmar, WhereTheSettingsEndDecidesWhatIsSent) {
    struct Case {
        const char* what;
        std::vector<std::string> config;
        std::vector<std::string> sent;
        std::string shown;  // a row the console must show
    };
    // In the second case " COMMAND=RT" ends the settings and is not sent, though the equally
    // indented " COMMAND=RD" after it is. In the fourth, the remark ends the settings before
    // WXPORT is reached, so the file counts as incomplete and the station gets nothing.
    const Case cases[] = {
        {"the line that ends the settings is sent first",
         keys_then({"COMMAND=RT", "COMMAND=RD"}),
         {"ATRT", "ATRD"},
         closing},
        {"indented, the first command line only ends the settings",
         keys_then({" COMMAND=RT", " COMMAND=RD", "COMMAND=RB"}),
         {"ATRD", "ATRB"},
         closing},
        {"no command line: the port is opened, nothing sent", station_keys, {}, identification},
        {"a remark mentioning the key before the settings",
         {"REM COMMAND=RT is sent below", "WXPORT=1", "WXCOM=8N1", "WXBAUD=9600", "COMMAND=RT"},
         {},
         " Configuration file in wrong format."},
        {"the rate after the first command line is not read",
         {"WXPORT=1", "WXCOM=8N1", "COMMAND=RT", "WXBAUD=9600", "COMMAND=RD"},
         {},
         " Configuration file in wrong format."},
        {"CR line ends", {}, {"ATRT"}, closing},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // An empty list marks the case with bare CR line ends, whose text is written out here
        // rather than through dos_text.
        if (c.config.empty()) {
            dir.write("QUILMAR.CFG", "WXPORT=1\rWXCOM=8N1\rWXBAUD=9600\rCOMMAND=RT\r");
        } else {
            dir.write("QUILMAR.CFG", dos_text(c.config));
        }
        StationSimRun sim(dir);
        Ended ended = run_quilmar(dir, sim.endpoint());
        // The expected row also decides the exit status and whether the closing line appears. A
        // file without commands is therefore a success: it ends with 0 and shows the closing line.
        const bool wrong_format = c.shown == " Configuration file in wrong format.";
        EXPECT_EQ(ended.status, wrong_format ? 1 : 0) << c.what;
        EXPECT_EQ(sim.commands(), c.sent) << c.what;
        EXPECT_TRUE(shows(ended, c.shown)) << c.what << "\n" << ended.dump;
        EXPECT_EQ(shows(ended, closing), !wrong_format) << c.what << "\n" << ended.dump;
    }
}

// The packaged sample is run unchanged, so the two commands expected below have to follow any
// change to share/QUILMAR.CFG.
TEST(Quilmar, TheSampleFileResetsAStationOnCom2) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(BRELON_SOURCE_DIR) / "share" / "QUILMAR.CFG",
                               dir.path() / "QUILMAR.CFG");
    StationSimRun sim(dir);
    // The environment is written out because station_environment sets COM1, while the sample uses
    // COM2.
    ProgramRun run({QUILMAR_BIN,
                    {},
                    dir.path(),
                    {{"BRELON_REPLY_WAIT_MS", "50"}, {"BRELON_COM2", sim.endpoint()}}});
    Ended ended = run_to_end(run, std::chrono::steady_clock::now());
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"ATRT", "ATRD"}));
    EXPECT_TRUE(shows(ended, closing)) << ended.dump;
}

std::string binary_garbage() {
    // The seed is fixed, and the standard defines the sequence of mt19937, so each run tests the
    // same bytes and a failure can be repeated.
    std::mt19937 random(1954);
    std::string bytes;
    for (int i = 0; i < 200000; ++i) {
        bytes += static_cast<char>(random() % 256);
    }
    bytes += std::string(100000, 'X');  // one long line without an end
    return bytes;
}

// Each of these runs stops before a command is sent. The cases without a notice fail before the
// title is printed; those with one fail at the port, after it. That difference decides which rows
// come above the message.
TEST(Quilmar, FailureReportsComeBetweenEmptyLinesAndExitOneWithoutTheClosingLine) {
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nullopt: no QUILMAR.CFG
        // False leaves BRELON_COM1 unset, although the simulator is started all the same.
        bool endpoint_set;
        std::string message;
        std::string notice;  // the kit's line for the operator; empty: untitled
    };
    const std::string wrong = " Configuration file in wrong format.";
    const std::string fossil = " Unable to initialize WEATHER FOSSIL port.";
    const Case cases[] = {
        {"no file", std::nullopt, true, " Unable to locate configuration file.", ""},
        {"no WXCOM= line", dos_text({"WXPORT=1", "WXBAUD=9600", "COMMAND=RT"}), true, wrong, ""},
        {"an empty file", "", true, wrong, ""},
        {"a file of CRs", std::string(50, '\r'), true, wrong, ""},
        {"binary garbage", binary_garbage(), true, wrong, ""},
        {"FOSSIL at 57600",
         dos_text({"WXPORT=1", "WXCOM=8N1", "WXBAUD=57600", "WXFOSSIL=Y", "COMMAND=RT"}), true,
         fossil, " Station port COM1: the FOSSIL driver takes no rate of 57600 bps."},
        {"FOSSIL without an endpoint", dos_text(keys_then({"WXFOSSIL=Y", "COMMAND=RT"})), false,
         fossil, " Station port COM1 has no endpoint: set BRELON_COM1."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.file) {
            dir.write("QUILMAR.CFG", *c.file);
        }
        // The program shows the directory with symbolic links resolved, so the path is made
        // canonical before it is compared.
        const std::string looked_in =
            " No QUILMAR.CFG in " + std::filesystem::canonical(dir.path()).string() + ".";
        StationSimRun sim(dir);
        Ended ended = run_quilmar(dir, c.endpoint_set ? sim.endpoint() : "");
        EXPECT_EQ(ended.status, 1) << c.what;
        EXPECT_LT(ended.after_output, 5000ms) << c.what << ": a failure report does not pause";
        EXPECT_TRUE(sim.commands().empty()) << c.what;
        EXPECT_FALSE(shows(ended, closing)) << c.what << "\n" << ended.dump;
        // The message has one empty row above it and three below. Without a file, the line naming
        // the directory goes in at index 2, right under the message.
        std::vector<std::string> expected = {"", c.message, "", "", ""};
        if (!c.file) {
            expected.insert(expected.begin() + 2, looked_in);
        }
        if (!c.notice.empty()) {
            // The title, then the kit's notice, which comes with an empty line of its own.
            expected.insert(expected.begin(), {title, "", identification, "", "", c.notice});
        }
        ASSERT_GE(ended.rows.size(), expected.size()) << c.what << "\n" << ended.dump;
        EXPECT_EQ(std::vector<std::string>(
                      ended.rows.begin(),
                      ended.rows.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                  expected)
            << c.what << "\n"
            << ended.dump;
        // In these cases no title comes first, so the message is on row 2. A foreground of -1
        // means that no colour was set for the cell.
        if (c.notice.empty()) {
            Screen screen;
            screen.feed(ended.output);
            EXPECT_EQ(screen.cell(2, 2).foreground, -1)
                << c.what << ": no colour is chosen before the settings are read";
        }
    }
}

// The settings are good in all three cases and the station is at fault. A port that does not open
// brings a notice with the cause; a station that opens but stays silent brings just the message.
TEST(Quilmar, AStationThatCannotBeOpenedOrNeverAnswersIsAFailure) {
    struct Case {
        const char* what;
        std::vector<std::string> sim_options;
        // Without a value the run uses the simulator's endpoint, as the silent station needs.
        std::optional<std::string> endpoint;  // in place of the simulator's
        std::string message;
        // The notice is looked for in the screen dump, where a line breaks at column 80. The first
        // one therefore stops at "No suc", its eightieth character, and the refused one stops
        // before the system's reason.
        std::string notice;  // the kit's line for the operator, when it has one
    };
    // The object stays alive through the loop, so that its port goes on refusing while the cases
    // run.
    const RefusingPort refusing;
    const std::string refused = "127.0.0.1:" + std::to_string(refusing.port());
    const Case cases[] = {
        {"no such device",
         {},
         "/dev/brelon-no-such-device",
         " Unable to open the weather station's port.",
         " Station port COM1: cannot open /dev/brelon-no-such-device (BRELON_COM1): No suc"},
        {"a tcp: station that refuses the connection",
         {},
         "tcp:" + refused,
         " Unable to open the weather station's port.",
         " Station port COM1: cannot open tcp:" + refused + " (BRELON_COM1): "},
        {"a silent station",
         {"--silent"},
         std::nullopt,
         " The weather station answered none of the commands.",
         ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("QUILMAR.CFG", dos_text(keys_then({"COMMAND=RT", "COMMAND=RD"})));
        StationSimRun sim(dir, c.sim_options);
        Ended ended = run_quilmar(dir, c.endpoint.value_or(sim.endpoint()));
        EXPECT_EQ(ended.status, 1) << c.what;
        EXPECT_TRUE(shows(ended, c.message)) << c.what << "\n" << ended.dump;
        EXPECT_FALSE(shows(ended, closing)) << c.what << "\n" << ended.dump;
        EXPECT_NE(ended.dump.find(c.notice), std::string::npos) << c.what << "\n" << ended.dump;
    }
}

// These failures end differently from the reports above: the error number is on the first row,
// without an empty row before it, and the program waits about three seconds before it exits.
TEST(Quilmar, ARunTimeFailureShowsItsNumberPausesAndSkipsTheClosingLine) {
    struct Case {
        const char* what;
        bool directory;  // QUILMAR.CFG is a directory
        std::string error;
    };
    const Case cases[] = {
        {"a port number too large", false, "Error type: 6  has occurred."},
        {"a directory in place of the file", true, "Error type: 75  has occurred."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.directory) {
            std::filesystem::create_directory(dir.path() / "QUILMAR.CFG");
        } else {
            dir.write("QUILMAR.CFG",
                      dos_text({"WXPORT=70000", "WXCOM=8N1", "WXBAUD=9600", "COMMAND=RT"}));
        }
        // No endpoint is given, since both runs fail on the file before a port is needed.
        Ended ended = run_quilmar(dir, "");
        EXPECT_EQ(ended.status, 1) << c.what;
        // The lower limit stays under the three seconds to allow for timer tolerance. It is
        // measured from the start, which a slow machine can only lengthen; the upper limit counts
        // from the first output instead.
        EXPECT_GE(ended.took, 2500ms) << c.what << ": the pause of about 3 seconds";
        EXPECT_LT(ended.after_output, 10000ms) << c.what;
        // at() throws when the screen has too few rows, so a run without output fails the test
        // rather than reading past the end.
        EXPECT_EQ(ended.rows.at(0), c.error) << c.what << "\n" << ended.dump;
        EXPECT_EQ(ended.rows.at(1), "") << c.what << ": an empty line ends the run";
        EXPECT_FALSE(shows(ended, closing)) << c.what << "\n" << ended.dump;
    }
}

TEST(Quilmar, AKeyEndsThePauseAfterARunTimeFailure) {
    TempDir dir;
    dir.write("QUILMAR.CFG", dos_text({"WXPORT=70000", "WXCOM=8N1", "WXBAUD=9600"}));
    ProgramRun run({QUILMAR_BIN, {}, dir.path(), station_environment("")});
    // The key must arrive during the pause, and the message on the screen shows that the program
    // has got that far.
    ASSERT_TRUE(run.wait_for("has occurred.")) << run.output();
    auto typed = std::chrono::steady_clock::now();
    run.type("x");
    Ended ended = run_to_end(run, typed);
    EXPECT_EQ(ended.status, 1);
    // The time counts from the key. 1.5 s is half the usual pause, so a run that waited the pause
    // out would fail.
    EXPECT_LT(ended.took, 1500ms);
    EXPECT_FALSE(shows(ended, closing)) << ended.dump;
}

// A signal in the middle of a long run has to stop it early with status 1, and leave the
// terminal's modes and colour as a shell expects them.
TEST(Quilmar, SighupAndSigtermEndTheRunAtOnce) {
    for (int signal_number : {SIGHUP, SIGTERM}) {
        TempDir dir;
        std::vector<std::string> commands = {"COMMAND=RT"};
        // With the RT line this makes 41 commands; at half a second each against a silent station,
        // the whole run would take about 20 s.
        for (int i = 0; i < 40; ++i) {
            commands.push_back("COMMAND=RD");
        }
        dir.write("QUILMAR.CFG", dos_text(keys_then(commands)));
        StationSimRun sim(dir, {"--silent"});
        // The default poll cycle: a silent station costs half a second a command.
        ProgramRun run({QUILMAR_BIN, {}, dir.path(), station_environment(sim.endpoint(), "500")});
        // ATRD is the second command, so the signal arrives while commands are being sent and the
        // terminal has already been set up.
        ASSERT_TRUE(run.wait_for("ATRD")) << run.output();
        auto signalled = std::chrono::steady_clock::now();
        run.signal(signal_number);
        // The 10 s limit is well short of the full run, so a program that ignored the signal gives
        // no status in time.
        Ended ended = run_to_end(run, signalled, 10s);
        EXPECT_EQ(ended.status, 1) << signal_number;
        EXPECT_LT(ended.took, 5000ms) << signal_number << ": not the 20 s the commands take";
        EXPECT_LT(sim.commands().size(), 41u) << signal_number;
        EXPECT_FALSE(shows(ended, closing)) << signal_number << "\n" << ended.dump;
        // The modes are read after the exit and compared with those from before the start: local
        // flags, input flags and output flags.
        const termios now = run.modes();
        const termios& before = run.modes_before();
        EXPECT_EQ(now.c_lflag, before.c_lflag) << signal_number;
        EXPECT_EQ(now.c_iflag, before.c_iflag) << signal_number;
        EXPECT_EQ(now.c_oflag, before.c_oflag) << signal_number;
        // Searching from the end finds the colour that stays in force after the run. The sequence
        // is ten characters long: ESC, [, 0;37;40 and m, with 37 for a grey foreground and 40 for
        // a black background.
        const std::size_t last_colour = ended.output.rfind("\x1b[0;");
        ASSERT_NE(last_colour, std::string::npos);
        EXPECT_EQ(ended.output.substr(last_colour, 10), "\x1b[0;37;40m")
            << "the colour left grey on black";
    }
}

}  // namespace
}  // namespace brelon::testing

namespace brelon::testing {
namespace {

// A run that succeeds and one that fails early both leave a result line with the commands sent and
// answered. The status is that of the console run: 0 with the file and 1 without it.
TEST(Quilmar, LogsItsRunAndItsResult) {
    struct Case {
        const char* what;
        bool with_file;
        // The text starts at the bracket that closes the process number, which differs from run to
        // run, and includes the line end, so nothing may follow the result.
        std::string line;
    };
    const Case cases[] = {
        {"a reset", true, "]: run: 2 commands sent, 2 answered: the station is reset\n"},
        {"no file", false,
         "]: run: 0 commands sent, 0 answered: Unable to locate configuration "
         "file.\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.with_file) {
            dir.write("QUILMAR.CFG", dos_text(keys_then({"COMMAND=RT", "COMMAND=RD"})));
        }
        const std::string looked_in =
            "]: No QUILMAR.CFG in " + std::filesystem::canonical(dir.path()).string() + ".\n";
        StationSimRun sim(dir);
        auto environment = station_environment(sim.endpoint());
        environment["BRELON_LOG"] = (dir.path() / "quilmar.log").string();
        ProgramRun run({QUILMAR_BIN, {}, dir.path(), environment});
        EXPECT_EQ(run.wait_exit(20s), c.with_file ? 0 : 1) << c.what;
        const std::string log = dir.read("quilmar.log");
        EXPECT_NE(log.find(" quilmar["), std::string::npos) << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
        // Both sides are true or false together: the directory is logged when the file is missing,
        // and must not be when it was found.
        EXPECT_EQ(log.find(looked_in) != std::string::npos, !c.with_file) << c.what << "\n" << log;
    }
}

// Without syslog and the fallback file, the console says so once: under the title, or at the
// end of a run that fails before the title.
TEST(Quilmar, WhenNoPlaceTakesTheLogTheConsoleSaysSoOnce) {
    struct Case {
        const char* what;
        bool with_file;
        std::string above;       // a row above the operator line
        // Counted from the row in `above` to the first row of the notice. After a title, the
        // identification is on row 3 and the notice on row 5, which makes 2. Without a file, the
        // line naming the directory lies between them as well, which makes 3.
        std::size_t rows_above;  // how many rows above it
    };
    const Case cases[] = {
        {"a reset", true, identification, 2},
        {"no file", false, " Unable to locate configuration file.", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.with_file) {
            dir.write("QUILMAR.CFG", dos_text(keys_then({"COMMAND=RT"})));
        }
        StationSimRun sim(dir);
        auto environment = station_environment(sim.endpoint());
        environment["BRELON_LOG"] = "";
        // Nothing exists at this path, so connecting to syslog fails. The directory "missing" in
        // the next line is not created either, so the fallback file cannot be opened, and both
        // reasons appear in the notice.
        environment["BRELON_TEST_SYSLOG_SOCKET"] = (dir.path() / "no-syslog").string();
        environment["BRELON_TEST_FALLBACK_LOG"] = (dir.path() / "missing/quilmar.log").string();
        environment["BRELON_LOCK_DIR"] = dir.path().string();
        ProgramRun run({QUILMAR_BIN, {}, dir.path(), environment});
        const Ended ended = run_to_end(run, run.started_at());
        EXPECT_EQ(ended.status, c.with_file ? 0 : 1);
        const std::string notice = " Log lines are lost: syslog unusable: connect to " +
                                   (dir.path() / "no-syslog").string() +
                                   ": No such file or directory; cannot open the log file " +
                                   (dir.path() / "missing/quilmar.log").string() +
                                   ": No such file or directory.";
        // The notice is longer than the screen is wide. rows_from compares whole rows, so the
        // search uses its first 80 characters, which fill the first row.
        const std::vector<std::string> shown = rows_from(ended.rows, notice.substr(0, 80));
        ASSERT_FALSE(shown.empty()) << ended.dump;
        // `shown` starts at the notice and the other list at the row above it, and both run to the
        // end of the screen. The difference in their lengths is therefore the distance between the
        // two rows.
        EXPECT_EQ(rows_from(ended.rows, c.above).size(), shown.size() + c.rows_above) << ended.dump;
        // The count is made on the raw output, where the phrase is not broken by the wrapping of
        // rows and a repeat that had been overwritten would still be found.
        EXPECT_EQ(occurrences(ended.output, "Log lines are lost"), 1u);
    }
}

}  // namespace
}  // namespace brelon::testing
