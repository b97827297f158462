// Bulletins end to end: `brelon --bulletin` run in a node's directory against station-sim,
// rendered by libvterm and held against the report the door itself sends a caller of that
// node, row by row, column by column and colour by colour, in each charset; the SAUCE record
// read back; the file replaced in one step under a reader; a station that does not answer,
// with and without stored readings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/program_run.h"
#include "support/remote_door.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

constexpr std::size_t sauce_size = 128;
const std::string log_name = "brelon.log";
const std::string taken_line_start = " Station not answering: these readings were taken ";

// A node's directory: BRELON.CFG with the station on COM2 (and `config_lines`), the door's log
// in the directory, the times in UTC.
struct Node {
    explicit Node(const std::vector<std::string>& config_lines = {}) {
        std::vector<std::string> config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
        config.insert(config.end(), config_lines.begin(), config_lines.end());
        dir.write("BRELON.CFG", dos_text(config, true));
        sim = std::make_unique<StationSimRun>(dir);
    }
    std::map<std::string, std::string> environment(const std::string& caller_device = "") const {
        auto environment = remote_door_environment(caller_device, sim->endpoint());
        environment["BRELON_LOG"] = (dir.path() / log_name).string();
        environment["TZ"] = "UTC0";
        return environment;
    }
    TempDir dir;
    std::unique_ptr<StationSimRun> sim;
};

struct Finished {
    std::optional<int> status;
    std::string terminal;  // what it wrote on its terminal: standard output and error
};

Finished run_bulletin(const Node& node, std::vector<std::string> arguments,
                      std::map<std::string, std::string> environment) {
    ProgramRun run(RunOptions{BRELON_BIN, std::move(arguments), node.dir.path(), environment});
    Finished finished;
    finished.status = run.wait_exit();
    finished.terminal = run.output();
    return finished;
}

Finished run_bulletin(const Node& node, std::vector<std::string> arguments) {
    return run_bulletin(node, std::move(arguments), node.environment());
}

// What a caller of the node receives in a whole session, both prompts and the pause answered.
std::string door_session_received(const Node& node, const std::string& charset) {
    CallerLine caller;
    node.dir.write("DOOR.SYS", remote_door_sys());
    auto environment = node.environment(caller.device());
    environment["BRELON_CHARSET"] = charset;
    ProgramRun door(RunOptions{BRELON_BIN, {}, node.dir.path(), environment});
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        EXPECT_TRUE(caller.wait_for_count(paging_prompt, prompt)) << caller.received();
        caller.type("c");
    }
    EXPECT_TRUE(caller.wait_for(report_pause_text));
    const std::string received = caller.received();
    caller.type("x");
    EXPECT_EQ(door.wait_exit(), 0);
    return received;
}

// A file's bytes; empty when there is none.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of an .ans file: the bytes before its EOF byte and SAUCE record.
std::string_view ansi_text(std::string_view file) {
    return file.size() > sauce_size ? file.substr(0, file.size() - sauce_size - 1) : file;
}

// A tall screen, so that nothing scrolls: the bytes as a code page 437 terminal or a UTF-8 one
// shows them.
std::unique_ptr<Screen> rendered(std::string_view bytes, bool cp437) {
    auto screen = std::make_unique<Screen>(80, 80);
    if (cp437) {
        screen->feed_cp437(bytes);
    } else {
        screen->feed(bytes);
    }
    return screen;
}

std::size_t bytes_above_127(std::string_view bytes) {
    return static_cast<std::size_t>(std::count_if(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }));
}

// The bulletin's rows are the door's from its new page on: every character and, with
// `colours`, every colour of the door's rows; the door's next rows are the blank and the pause
// that the bulletin leaves out, and nothing follows the bulletin's.
void expect_door_rows(const Screen& door, const Screen& bulletin, int rows, bool colours,
                      const std::string& where) {
    for (int row = 1; row <= rows; ++row) {
        ASSERT_EQ(bulletin.row_text(row), door.row_text(row))
            << where << ", row " << row << "\nbulletin:\n"
            << bulletin.dump() << "door:\n"
            << door.dump();
        const std::string text = door.row_text(row);
        const int width = static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // UTF-8: one a character
        }));
        for (int column = 1; column <= width; ++column) {
            const Cell shown = bulletin.cell(row, column);
            const Cell sent = door.cell(row, column);
            if (colours) {
                EXPECT_TRUE(shown.foreground == sent.foreground &&
                            shown.background == sent.background && shown.bold == sent.bold)
                    << where << ", colour at row " << row << " column " << column;
            } else {
                EXPECT_TRUE(shown.foreground == -1 && shown.background == -1 && !shown.bold)
                    << where << ", plain row " << row << " column " << column;
            }
        }
    }
    EXPECT_EQ(door.row_text(rows + 1), "") << where;
    EXPECT_NE(door.row_text(rows + 2).find(report_pause_text), std::string::npos) << where;
    EXPECT_EQ(bulletin.row_text(rows + 1), "") << where;
}

// The SAUCE record of an .ans file, read back by the field offsets of the format.
struct SauceRead {
    std::string id;
    std::string title;
    std::string date;
    std::uint32_t file_size = 0;
    int data_type = 0;
    int file_type = 0;
    int columns = 0;
    int lines = 0;
};

std::uint32_t little_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = value * 256 + static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

SauceRead read_sauce(std::string_view file) {
    const std::string_view record = file.substr(file.size() - sauce_size);
    return {std::string(record.substr(0, 7)),
            std::string(record.substr(7, 35)),
            std::string(record.substr(82, 8)),
            little_endian(record.substr(90, 4)),
            static_cast<unsigned char>(record[94]),
            static_cast<unsigned char>(record[95]),
            static_cast<int>(little_endian(record.substr(96, 2))),
            static_cast<int>(little_endian(record.substr(98, 2)))};
}

std::string utc_date_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &parts);
    return text;
}

TEST(Bulletin, EachCharsetShowsTheRowsAndColoursTheDoorSendsItsCaller) {
    Node node({"HEADER1=Greenfield Valley Weather Watch"});
    struct Case {
        const char* charset;  // the door's BRELON_CHARSET and the bulletin's --charset
        const char* file;
        bool cp437_screen;
    };
    const Case cases[] = {
        {"cp437", "WEATHER.ANS", true},
        {"utf-8", "weather.utf8.txt", false},
        {"ascii", "weather.txt", true},
    };
    for (const Case& c : cases) {
        const std::string where = std::string("charset ") + c.charset;
        const std::string received = door_session_received(node, c.charset);
        const std::unique_ptr<Screen> door = rendered(received, c.cp437_screen);
        for (bool plain : {false, true}) {
            std::vector<std::string> arguments = {"--bulletin", c.file, "--charset", c.charset};
            if (plain) {
                arguments.push_back("--plain");
            }
            const std::string what = where + (plain ? " --plain" : "");
            const Finished finished = run_bulletin(node, arguments);
            ASSERT_EQ(finished.status, 0) << what << ": " << finished.terminal;
            EXPECT_EQ(finished.terminal, "") << what << ": a bulletin shows nothing";
            const std::string file = file_bytes(node.dir.path() / c.file);
            const std::string_view text = std::string_view(c.file).ends_with(".ANS")
                                              ? ansi_text(file)
                                              : std::string_view(file);
            ASSERT_TRUE(text.ends_with(plain ? "\r\n" : "\r\n\x1b[0m")) << what;
            const int rows = static_cast<int>(occurrences(text, "\r\n"));
            EXPECT_EQ(occurrences(text, "\n"), occurrences(text, "\r\n")) << what;
            EXPECT_EQ(text.find('\f'), std::string_view::npos) << what << ": no new page";
            if (plain) {
                EXPECT_EQ(text.find('\x1b'), std::string_view::npos) << what;
            }
            expect_door_rows(*door, *rendered(text, c.cp437_screen), rows, !plain, what);
        }
        if (std::string_view(c.charset) == "ascii") {
            EXPECT_EQ(bytes_above_127(received), 0u) << "the ASCII caller's whole session";
            EXPECT_EQ(bytes_above_127(file_bytes(node.dir.path() / c.file)), 0u);
        }
    }
}

TEST(Bulletin, AnAnsFileEndsWithItsSauceRecord) {
    Node node;
    const std::string before = utc_date_now();
    ASSERT_EQ(run_bulletin(node, {"--bulletin", "logon.ans"}).status, 0);
    const std::string after = utc_date_now();
    const std::string file = file_bytes(node.dir.path() / "logon.ans");
    ASSERT_GT(file.size(), sauce_size + 1);
    EXPECT_EQ(file[file.size() - sauce_size - 1], '\x1a') << "the EOF byte";
    const SauceRead sauce = read_sauce(file);
    EXPECT_EQ(sauce.id, "SAUCE00");
    EXPECT_EQ(sauce.title, "the Weather Station" + std::string(16, ' '));
    EXPECT_TRUE(sauce.date == before || sauce.date == after) << sauce.date;
    EXPECT_EQ(sauce.file_size, file.size() - sauce_size - 1);
    EXPECT_EQ(sauce.data_type, 1);
    EXPECT_EQ(sauce.file_type, 1);
    EXPECT_EQ(sauce.columns, 80);
    EXPECT_EQ(sauce.lines, static_cast<int>(occurrences(ansi_text(file), "\r\n")));
    EXPECT_EQ(occurrences(file, "SAUCE00"), 1u);
    EXPECT_EQ(file.substr(file.size() - 22), std::string(22, '\0')) << "no font name";

    ASSERT_EQ(run_bulletin(node, {"--bulletin", "logon.txt"}).status, 0);
    EXPECT_EQ(file_bytes(node.dir.path() / "logon.txt"), ansi_text(file))
        << "only an .ans file gets the record";
}

// A reader reading the file all along never finds half a bulletin: it finds what was there
// before or a whole bulletin. The file replaces a link at its name, never writing through it,
// and is readable by all whatever the umask; no temporary file is left.
TEST(Bulletin, ReplacedInOneStepUnderAReader) {
    Node node;
    const std::string old_text = "yesterday's weather\r\n";
    node.dir.write("elsewhere.txt", old_text);
    const auto file = node.dir.path() / "WEATHER.ANS";
    std::filesystem::create_symlink("elsewhere.txt", file);

    std::atomic<bool> stop{false};
    std::vector<std::string> seen;
    std::thread reader([&] {
        std::string last;
        while (!stop) {
            std::string now = file_bytes(file);
            if (now != last) {
                seen.push_back(now);
                last = std::move(now);
            }
        }
    });
    const mode_t umask_before = ::umask(077);
    for (int run = 0; run < 5; ++run) {
        EXPECT_EQ(run_bulletin(node, {"--bulletin", "WEATHER.ANS"}).status, 0) << run;
    }
    ::umask(umask_before);
    stop = true;
    reader.join();

    const std::string bulletin = file_bytes(file);
    ASSERT_TRUE(bulletin.find("CURRENT WEATHER CONDITIONS") != std::string::npos);
    for (const std::string& read : seen) {
        EXPECT_TRUE(read == old_text || read == bulletin)
            << "a reader found " << read.size() << " bytes";
    }
    EXPECT_EQ(file_bytes(node.dir.path() / "elsewhere.txt"), old_text);
    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    for (const auto& entry : std::filesystem::directory_iterator(node.dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".WEATHER.ANS")) << entry.path();
    }
}

// With a store (READINGS=): a good query's readings are kept; fresh ones stand in for the
// station; when it does not answer, the last good ones make the bulletin with the line saying
// when they were taken. With none, the file stays as it was and the status is 1.
TEST(Bulletin, AStationThatDoesNotAnswer) {
    Node node({"READINGS=readings.json"});
    const auto file = node.dir.path() / "weather.txt";
    const std::vector<std::string> arguments = {"--bulletin", "weather.txt", "--plain"};
    ASSERT_EQ(run_bulletin(node, arguments).status, 0);
    ASSERT_TRUE(std::filesystem::exists(node.dir.path() / "readings.json"));
    const std::string answered = file_bytes(file);

    RefusingPort dead;
    auto dead_station = node.environment();
    dead_station["BRELON_COM2"] = dead.endpoint();
    struct Case {
        const char* what;
        std::vector<std::string> config;
        int status;
        const char* log_part;  // in the bulletin's log line
    };
    const Case cases[] = {
        {"fresh stored readings",
         {"READINGS=readings.json", "READINGSAGE=3600"},
         0,
         " written station stored readings "},
        {"the last good readings",
         {"READINGS=readings.json"},
         0,
         " written station not answering: its port could not be opened, shown stored readings "},
        {"no readings at all",
         {},
         1,
         " not written: the station did not answer and no stored readings are a day old or less "
         "station not answering: its port could not be opened"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
        config.insert(config.end(), c.config.begin(), c.config.end());
        node.dir.write("BRELON.CFG", dos_text(config, true));
        node.dir.write(log_name, "");
        const std::string before = file_bytes(file);
        const Finished finished = run_bulletin(node, arguments, dead_station);
        EXPECT_EQ(finished.status, c.status) << c.what << ": " << finished.terminal;
        const std::string log = node.dir.read(log_name);
        EXPECT_EQ(occurrences(log, " bulletin weather.txt "), 1u) << c.what << ":\n" << log;
        EXPECT_NE(log.find(std::string("bulletin weather.txt") + c.log_part), std::string::npos)
            << c.what << ":\n"
            << log;
        const std::string after = file_bytes(file);
        if (c.status != 0) {
            EXPECT_EQ(after, before) << c.what << ": left as it was";
            EXPECT_EQ(occurrences(finished.terminal, "\n"), 1u) << finished.terminal;
            EXPECT_TRUE(finished.terminal.starts_with("brelon: bulletin weather.txt not written: "))
                << finished.terminal;
            continue;
        }
        EXPECT_EQ(finished.terminal, "") << c.what;
        const bool stale = c.config.size() == 1;
        EXPECT_EQ(after.starts_with(answered.substr(0, answered.size() / 2)), true) << c.what;
        EXPECT_EQ(after.find(taken_line_start) != std::string::npos, stale) << c.what;
        if (stale) {
            // The report, a blank line, the line saying when the readings were taken.
            EXPECT_TRUE(after.starts_with(answered + "\r\n" + taken_line_start)) << after;
            EXPECT_TRUE(after.ends_with(".\r\n")) << after;
        } else {
            EXPECT_EQ(after, answered) << c.what;
        }
    }
}

}  // namespace
}  // namespace brelon::testing
