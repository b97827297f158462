/*
 * Checks how a configuration file's lines become station settings and AT commands, and how a pause
 * is counted. Reading the settings stops at the first line that mentions the command key and hands
 * over that line together with the still open file; sending the commands goes on from those two
 * and closes the file at the end. Two helpers build the in-memory file, the scripted station and
 * the fake console, so that a test states just its lines, answers and expected text. Time and keys
 * come from fakes, so no test waits for real.
 */
#include "reset/reset_utility.h"

#include <gtest/gtest.h>

#include "config/door_config.h"
#include "platform/failures.h"
#include "station/exchange.h"
#include "support/fakes.h"
#include "support/program_run.h"

namespace brelon::reset {
namespace {

TEST(ParseCommandLine, TheFirstWordWithItsPrefix) {
    struct Case {
        std::string_view line;  // as upper-cased by the reader
        std::string_view sent;
    };
    // The key has to start the line, which is why a leading blank or REM gives nothing. Blanks
    // after the equals sign are passed over, the word runs to the next blank, and AT goes in front
    // unless the word has it: "  RB  BAROMETER" gives RB, then ATRB, while ATZ and a bare AT stay
    // as they are.
    const Case cases[] = {
        {"COMMAND=RT", "ATRT"},
        {"COMMAND=ATZ", "ATZ"},
        {"COMMAND=  RB  BAROMETER", "ATRB"},
        {"COMMAND=A", "ATA"},
        {"COMMAND=", ""},
        {"COMMAND=   ", ""},
        {" COMMAND=RT", ""},
        {"REM COMMAND=RT", ""},
        {"WXPORT=1", ""},
        {"", ""},
        {"COMMAND=AT", "AT"},
        {"COMMAND=RBH\tX", "ATRBH\tX"},  // only blanks end the word
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_command_line(c.line), c.sent) << "'" << c.line << "'";
    }
}

StationSettings settings_of(const std::vector<std::string>& lines,
                            testing::MemoryFileSystem& files) {
    files.add("QUILMAR.CFG", testing::dos_text(lines));
    return read_station_settings(files, "QUILMAR.CFG");
}

TEST(ReadStationSettings, TheSettingsEndAtTheFirstLineMentioningTheCommandKey) {
    testing::MemoryFileSystem files;
    // Keys are taken in either case, and the line that ends the settings still counts as one: its
    // 1200 is the rate in the result, while the 9600 after it is left in the file.
    StationSettings s = settings_of({"wxport=2", "WXCOM=7E1", "HEADER1=ignored", "CTSCHECK=NO",
                                     "WXBAUD=1200 COMMAND=RT", "WXBAUD=9600", "COMMAND=RD"},
                                    files);
    EXPECT_EQ(s.station_port, (station::PortSettings{2, 0, 7, 2, 1, 1200, 0, 0}));
    EXPECT_TRUE(s.valid());
    EXPECT_EQ(s.first_command_line, "WXBAUD=1200 COMMAND=RT");
    EXPECT_EQ(s.file->read_line(), "WXBAUD=9600");  // the file stays open for the commands

    testing::MemoryFileSystem more;
    // A mention anywhere in the line ends the settings, even behind REM, so port, framing and rate
    // are not reached here.
    EXPECT_FALSE(
        settings_of({"REM COMMAND=RT", "WXPORT=1", "WXCOM=8N1", "WXBAUD=9600"}, more).valid());
    testing::MemoryFileSystem no_com;
    EXPECT_FALSE(settings_of({"WXPORT=1", "WXBAUD=9600", "COMMAND=RT"}, no_com).valid());
    testing::MemoryFileSystem late_baud;
    EXPECT_FALSE(
        settings_of({"WXPORT=1", "WXCOM=8N1", "COMMAND=RT", "WXBAUD=9600"}, late_baud).valid());
    // With no command line the whole file is settings. They are valid, and the empty first command
    // line says that there is nothing to send.
    testing::MemoryFileSystem no_commands;
    StationSettings none = settings_of({"WXPORT=1", "WXCOM=8N1", "WXBAUD=9600"}, no_commands);
    EXPECT_TRUE(none.valid());
    EXPECT_EQ(none.first_command_line, "");
}

TEST(ReadStationSettings, ANumberTooLargeIsAnOverflow) {
    testing::MemoryFileSystem files;
    try {
        settings_of({"WXPORT=70000"}, files);
        ADD_FAILURE() << "70000 fitted the port number";
    } catch (const platform::RunTimeFailure& failure) {
        EXPECT_EQ(failure.number(), platform::failure::overflow);
    }
}

struct CommandRun {
    std::string sent;
    std::string console;  // "\n" for line ends
};

CommandRun run_commands(std::string first_line, const std::vector<std::string>& later_lines,
                        std::vector<std::string> answers) {
    testing::FakePlatform fake;
    // Each command line gets its script's next answer ("" stays silent); stale bytes wait first.
    std::size_t next = 0;
    // The station calls back into answers and next by reference, so both must outlive it.
    testing::AnsweringStation station(
        [&answers, &next](const std::string&) {
            return next < answers.size() ? answers[next++] : std::string();
        },
        fake.clock);
    station.queue("stale bytes from before");
    StationSettings settings;
    settings.station_port = {1, 0, 8, 0, 1, 9600, 0, 0};
    settings.first_command_line = std::move(first_line);
    // The file starts just after first_command_line, the position in which read_station_settings
    // leaves it.
    settings.file = std::make_unique<platform::MemoryTextFile>(testing::dos_text(later_lines));
    LineWatchConsole console(fake.console);
    station::ExchangeState state;
    station::StationExchange exchange({.line = station,
                                       .station_port = settings.station_port,
                                       .console = console,
                                       .keyboard = fake.keyboard,
                                       .clock = fake.clock,
                                       .end_request = fake.end_request,
                                       .cycle_ms = 50,
                                       .echo = station::CommandEcho::shown},
                                      state);
    send_all_commands(exchange, state, settings, console);
    EXPECT_EQ(settings.file, nullptr) << "the file is closed after the commands";
    return {station.sent(), fake.console.text()};
}

TEST(SendAllCommands, TheFirstLineCountsAsReadLaterLinesTrimmed) {
    // Indented, the line that ended the settings sends nothing; later, indented lines do.
    CommandRun indented = run_commands(" COMMAND=RT",
                                       {"   command=rd   the date", "COMMAND=A", "WXBAUD=1200",
                                        "COMMAND=", "REM COMMAND=RB", "COMMAND=ATZ"},
                                       {"95/07/14\r\n", "OK\r\n", "OK\r\n"});
    // The first line's leading blank costs it its command, so the three answers go to RD, A and
    // ATZ. The setting, the empty command and the REM line send nothing and use up no answer.
    EXPECT_EQ(indented.sent, "ATRD\r\nATA\r\nATZ\r\n");
    EXPECT_EQ(indented.console, "ATRD\n95/07/14\nATA\nOK\nATZ\nOK\n");

    // The line feed that opens the first answer must not show as an empty line: "\n12\r" comes out
    // as 12 on one line.
    CommandRun first = run_commands("COMMAND=RT  REMARK", {"COMMAND=RD"}, {"\n12\r", "7\r"});
    EXPECT_EQ(first.sent, "ATRT\r\nATRD\r\n");
    EXPECT_EQ(first.console, "ATRT\n12\nATRD\n7\n");

    CommandRun none = run_commands("", {}, {});
    EXPECT_EQ(none.sent, "");
    EXPECT_EQ(none.console, "");
}

TEST(SendAllCommands, EveryAnswerHasALineOfItsOwn) {
    // A silent station and one that stops in the middle of a line: the next command still
    // starts a line of its own.
    CommandRun run = run_commands("COMMAND=RT", {"COMMAND=RD", "COMMAND=RB", "COMMAND=RA"},
                                  {"", "2", "29.92\r\n", "OK\r\n"});
    EXPECT_EQ(run.sent, "ATRT\r\nATRD\r\nATRB\r\nATRA\r\n");
    EXPECT_EQ(run.console, "ATRT\n\nATRD\n2\nATRB\n29.92\nATRA\nOK\n");
}

TEST(PauseSeconds, CountsTenthsAndAKeyEndsIt) {
    testing::FakePlatform fake;
    pause_seconds(fake.platform, 3);
    EXPECT_NEAR(fake.clock.waited(), 3.0, 0.2);
    testing::FakePlatform keyed;
    // The key is already waiting when the pause starts, and that is enough to end it.
    keyed.keyboard.press("x");
    pause_seconds(keyed.platform, 3);
    EXPECT_LT(keyed.clock.waited(), 0.2);
    testing::FakePlatform zero;
    pause_seconds(zero.platform, 0);
    // Exact, not near: zero seconds must not wait even one tenth.
    EXPECT_EQ(zero.clock.waited(), 0);
}

}  // namespace
}  // namespace brelon::reset
