// Damaged, oddly written and oversized BRELON.CFG, DOOR.SYS, CALLINFO.BBS and DOOR32.SYS files,
// and things that are not files at all in their place: each takes its own ending, the door never
// crashes, ends with status 0, stays small and leaves the terminal as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "support/program_run.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// Stands at the end of a report page that has more to follow; the test counts its appearances to
// know which page is up.
const std::string prompt = "[C]ontinue, [S]top, [N]onstop: ";
const std::string pause_text = "End of report - [ANY KEY] to return to BBS";

// A drop file cut short before its minutes-left line leaves the caller no time: the time-up
// ending follows the greeting.
enum class Ending { normal, fatal, error, time_up };

// A gibibyte: its bytes, then NULs to 1 GiB (a sparse file).
enum class Kind { file, gibibyte, directory, fifo, unreadable, dangling_link };

// One thing to lay in the door's directory. The *_as helpers below set the name, so the tables
// leave it empty; `bytes` has no effect for a directory, a fifo or a dangling link.
struct Entry {
    std::string name;
    std::string bytes;  // a file's contents
    Kind kind = Kind::file;
};

// One run of the door: what lies in its directory, and how it must end.
struct Case {
    std::string name;
    std::vector<Entry> files;
    Ending ending;
    // fatal and error: the console's first rows, exactly. normal: texts that must stand on
    // the console while the report's first page is shown (the status rows and the title box).
    std::vector<std::string> console;
    std::string welcome;                   // normal: the greeting row, when the name is known
    // When not empty, it also makes the test turn the door's log on. The default lets most rows of
    // the tables leave it out.
    std::vector<std::string> logged = {};  // texts the door's log must hold
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Puts `end` behind the last line too, so the CR-only and LF-only files differ from the usual ones
// in nothing but their line ends.
std::string join(const std::vector<std::string>& lines, std::string_view end) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += end;
    }
    return text;
}

// Cases replace these by number, counted from 1: 1 is the comment, 2 WXPORT, 4 WXBAUD and 6
// HEADER1. A line put in between would shift them all.
const std::vector<std::string> config_lines = {
    "; weather station on COM1", "WXPORT=1", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO",
    "HEADER1=  Night Owl BBS  "};

// The 52 lines a BBS writes, for a sysop at the console (port COM0:).
std::vector<std::string> door_sys_lines() {
    // The cases rely on these positions: 2 is the speed, 3 the data bits, 10 the name, 11 the
    // location, 15 the security level (100) and 19 the minutes left (60).
    return {"COM0:",    "38400", "8",        "1",        "38400",    "Y",        "N",
            "Y",        "Y",     "SARA LEE", "Riverton", "555-0100", "555-0101", "",
            "100",      "12",    "01-02-94", "3600",     "60",       "GR",       "23",
            "N",        "1,2,3", "1",        "12-31-99", "42",       "Z",        "3",
            "7",        "0",     "9999",     "01-01-60", "C:\\BBS",  "C:\\BBS",  "SYSOP",
            "Sara",     "00:00", "Y",        "N",        "Y",        "7",        "0",
            "01-01-94", "14:30", "09:15",    "32768",    "0",        "0",        "0",
            "",         "1",     "0"};
}

// The 11 lines of a DOOR32.SYS for a sysop at the console (comm type 0).
std::vector<std::string> door32_lines() {
    return {"0", "0", "38400", "Night Owl BBS 3.1", "7", "SARA LEE", "sara", "100", "60", "1", "3"};
}

// The 36 lines of a CALLINFO.BBS for a sysop at the console (LOCAL on line 28).
std::vector<std::string> callinfo_lines() {
    return {"SARA LEE",
            "0",
            "Riverton",
            "100",
            "60",
            "COLOR",
            "SECRET",
            "42",
            "5",
            "14:30",
            "14:30 01/02/94",
            "1",
            "0",
            "0",
            "0",
            "9999",
            "555-0100",
            "01/01/94",
            "EXPERT",
            "Z",
            "01/01/94",
            "12",
            "23",
            "0",
            "3",
            "7",
            "8",
            "LOCAL",
            "COM1",
            "01/01/60",
            "38400",
            "FALSE",
            "Normal",
            "01/02/94 15:30",
            "1",
            "1"};
}

// Takes the lines by value, so the caller's stay as they are. Numbers count from 1, as the
// formats' do; at() throws for 0 or a number past the end, so a wrong number in a table cannot
// pass unnoticed.
std::vector<std::string> replaced(std::vector<std::string> lines, std::size_t line_number,
                                  const std::string& text) {
    lines.at(line_number - 1) = text;
    return lines;
}

// The same bytes on every run: a small linear congruential generator.
std::string garbage(std::size_t size, uint32_t seed) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, which keeps the bytes the same on
        // every machine.
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly: with an
        // odd factor and an odd increment the lowest one just alternates.
        bytes += static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Ctrl-Z ends a DOS text file, and 4096 random bytes hold about 16 of them. Left in, they would
// hide the settings that a case puts behind the garbage.
std::string garbage_without_ctrl_z(std::size_t size, uint32_t seed) {
    std::string bytes = garbage(size, seed);
    std::erase(bytes, '\x1a');
    return bytes;
}

// The longest line the door reads.
const std::string longest(512, 'X');

// The sound files that go beside a damaged one, so that the ending can come only from the damage.
Entry good_config() {
    return {"BRELON.CFG", dos_text(config_lines, true)};
}
Entry good_door_sys() {
    return {"DOOR.SYS", dos_text(door_sys_lines(), true)};
}

// The entry comes by value and is renamed, so a table row gives just bytes and kind.
std::vector<Entry> config_as(Entry config) {
    config.name = "BRELON.CFG";
    return {config, good_door_sys()};
}
std::vector<Entry> door_sys_as(Entry door_sys) {
    door_sys.name = "DOOR.SYS";
    return {good_config(), door_sys};
}
// No DOOR.SYS is laid beside it, so the caller's data can come only from this file; door32_as()
// does the same.
std::vector<Entry> callinfo_as(Entry callinfo) {
    callinfo.name = "CALLINFO.BBS";
    return {good_config(), callinfo};
}
std::vector<Entry> door32_as(Entry door32) {
    door32.name = "DOOR32.SYS";
    return {good_config(), door32};
}

// Six rows from the top of the screen, blank ones included, since the test compares row by row.
const std::vector<std::string> wrong_format = {
    "", " Configuration file in wrong format.", "", "", "  Returning to main menu.", ""};
// The two blanks before "has occurred" matter: the test waits for exactly that text before it
// measures memory.
std::vector<std::string> error_rows(int number) {
    return {"Error type: " + std::to_string(number) + "  has occurred.", "",
            "  Returning to main menu."};
}

const std::string sara = " Welcome, Sara, to the Weather Station";
const std::string security_100 = "Security:  100";

// What every drop file format meets alike, each format's name with each kind of failure.
std::vector<Case> drop_file_failures() {
    // What differs between the formats. `as` is the helper that names the entry and adds the sound
    // configuration, and the two line numbers count from 1.
    struct Format {
        std::string name;
        std::string file_name;
        std::vector<Entry> (*as)(Entry);
        std::vector<std::string> lines;
        uint32_t garbage_seed;
        std::size_t name_line;
        std::size_t speed_line;
    };
    // A Case still without its format: the entry has no file name yet, and the case name is only
    // the second half.
    struct Failure {
        std::string name;
        Entry entry;
        Ending ending;
        std::vector<std::string> console;
        std::string welcome;
        std::vector<std::string> logged = {};
    };
    // Each format has a garbage seed of its own, and the configuration cases use 1 and 2, so no
    // two cases read the same garbage.
    const Format formats[] = {
        {"DoorSys", "DOOR.SYS", door_sys_as, door_sys_lines(), 3, 10, 2},
        {"Callinfo", "CALLINFO.BBS", callinfo_as, callinfo_lines(), 4, 1, 2},
        {"Door32", "DOOR32.SYS", door32_as, door32_lines(), 5, 6, 3},
    };
    // Escapes that would set the window title and clear the screen: pictures on the console.
    const std::string name_with_controls = "SARA\x1b]0;OWNED\x07\x1b[2J LEE";
    // 5 characters and 95 more make 100: well inside the 512 of a line, but past the 60 that are
    // kept of a name.
    const std::string name_of_100 = "SARA " + std::string(95, 'L');
    std::vector<Case> generated;
    for (const Format& format : formats) {
        // Changes the name line alone; the rest of the drop file stays valid, so the session gets
        // as far as the name allows.
        auto with_name = [&](const std::string& name) {
            return Entry{"", dos_text(replaced(format.lines, format.name_line, name), true)};
        };
        // Built anew for each format, as the bytes depend on its lines. `longest + "9"` makes a
        // line of 513 characters, one past the bound. In the name with controls, the greeting
        // takes the text up to the first blank and lowers all but its first letter, while the log
        // shows a '?' for each of the three control characters.
        const Failure failures[] = {
            {"Garbage", {"", garbage(4096, format.garbage_seed)}, Ending::time_up, {}, ""},
            {"Empty",
             {"", ""},
             Ending::time_up,
             {"authorized until", "Security:  0"},
             " Welcome, , to the Weather Station"},
            {"Directory", {"", "", Kind::directory}, Ending::error, error_rows(75), ""},
            {"Fifo", {"", "", Kind::fifo}, Ending::error, error_rows(57), ""},
            {"Unreadable",
             {"", dos_text(format.lines), Kind::unreadable},
             Ending::error,
             error_rows(70),
             ""},
            {"DanglingLink", {"", "", Kind::dangling_link}, Ending::error, error_rows(53), ""},
            {"LinePastTheBound",
             {"", dos_text(replaced(format.lines, format.speed_line, longest + "9"), true)},
             Ending::error,
             error_rows(14),
             ""},
            {"FilePastTheBound", {"", "", Kind::gibibyte}, Ending::error, error_rows(14), ""},
            {"FilePastTheBoundAfterItsFirstLine",
             {"", format.lines.front() + "\r\n", Kind::gibibyte},
             Ending::error,
             error_rows(14),
             ""},
            {"NameWithControls",
             with_name(name_with_controls),
             Ending::normal,
             {"SARA←]0;OWNED•←[2J LEE authorized until"},
             " Welcome, Sara←]0;owned•←[2j, to the Weather Station",
             {"caller \"SARA?]0;OWNED??[2J LEE\""}},
            {"NameOf100000Characters", with_name(std::string(100000, 'N')), Ending::error,
             error_rows(14), ""},
            {"NameOf100Characters",
             with_name(name_of_100),
             Ending::normal,
             // Cut to 60, the status row shows it up to the security level in column 55.
             {name_of_100.substr(0, 50) + security_100},
             sara,
             {"Caller's name in " + format.file_name + " is 100 characters long: cut to 60.",
              "caller \"" + name_of_100.substr(0, 60) + "\" line"}},
        };
        for (const Failure& failure : failures) {
            // The two halves give names such as "DoorSysGarbage". 3 formats with 12 failures each
            // make 36 cases.
            generated.push_back({format.name + failure.name, format.as(failure.entry),
                                 failure.ending, failure.console, failure.welcome, failure.logged});
        }
    }
    return generated;
}

std::vector<Case> cases() {
    const std::vector<std::string> door_sys = door_sys_lines();
    const std::vector<std::string> callinfo = callinfo_lines();
    const std::string callinfo_status = "SARA LEE authorized until 01/02/94 15:30";
    // Many rows stand right at a limit. "; " with 510 X is a line of exactly 512 and is read;
    // "HEADER1=" with 504 X is as long, and its value is shown cut to 72. WXPORT=1 with 500 zeros
    // has 508 characters, so the number is refused and not the line. 32768 and 2147483648 are one
    // past the largest signed 16-bit and 32-bit values, while 2147483647 minutes are accepted. A
    // file that stops before its minutes-left line, as after 14 lines of DOOR.SYS and "100", ends
    // with the time up.
    std::vector<Case> all = {
        // BRELON.CFG
        {"ConfigGarbage", config_as({"", garbage(4096, 1)}), Ending::fatal, wrong_format, ""},
        {"ConfigGarbageThenSettings",
         config_as({"", garbage_without_ctrl_z(4096, 2) + "\r\n" + dos_text(config_lines)}),
         Ending::normal,
         {"Night Owl BBS"},
         sara},
        {"ConfigCtrlZBeforeTheSettings",
         config_as({"", "\x01\x02\xff\r\n\x1a" + dos_text(config_lines)}), Ending::fatal,
         wrong_format, ""},
        {"ConfigLongestCommentLine",
         config_as({"", dos_text({"; " + longest.substr(2)}) + dos_text(config_lines)}),
         Ending::normal,
         {"Night Owl BBS"},
         sara},
        // Far longer than any real line: the read fails without holding it.
        {"ConfigSixteenMegabyteCommentLine",
         config_as({"", dos_text({"; " + std::string(16 << 20, 'X')}) + dos_text(config_lines)}),
         Ending::error, error_rows(14), ""},
        {"ConfigFilePastTheBound", config_as({"", dos_text(config_lines), Kind::gibibyte}),
         Ending::error, error_rows(14), ""},
        {"ConfigLongHeaderIsCut",
         config_as({"", dos_text(replaced(config_lines, 6, "HEADER1=" + longest.substr(8)))}),
         Ending::normal,
         {"\u2502 " + std::string(72, 'X') + " \u2502"},
         sara},
        {"ConfigPortWithALongNumber",
         config_as({"", dos_text(replaced(config_lines, 2, "WXPORT=1" + std::string(500, '0')))}),
         Ending::error, error_rows(6), ""},
        {"ConfigLastLineWithoutLineEnd",
         config_as({"", dos_text(config_lines).substr(0, dos_text(config_lines).size() - 2)}),
         Ending::normal,
         {"Night Owl BBS"},
         sara},
        {"ConfigCrOnly",
         config_as({"", join(config_lines, "\r")}),
         Ending::normal,
         {"Night Owl BBS"},
         sara},
        {"ConfigLfOnly",
         config_as({"", join(config_lines, "\n")}),
         Ending::normal,
         {"Night Owl BBS"},
         sara},
        {"ConfigEmpty", config_as({"", ""}), Ending::fatal, wrong_format, ""},
        {"ConfigFifo", config_as({"", "", Kind::fifo}), Ending::error, error_rows(57), ""},
        {"ConfigUnreadable", config_as({"", dos_text(config_lines), Kind::unreadable}),
         Ending::error, error_rows(70), ""},
        {"ConfigIrqTooLarge", config_as({"", dos_text(replaced(config_lines, 1, "WXIRQ=32768"))}),
         Ending::error, error_rows(6), ""},
        {"ConfigBaudTooLarge",
         config_as({"", dos_text(replaced(config_lines, 4, "WXBAUD=2147483648"))}), Ending::error,
         error_rows(6), ""},

        // DOOR.SYS
        {"DoorSysLongestLocationLine",
         door_sys_as({"", dos_text(replaced(door_sys, 11, longest), true)}),
         Ending::normal,
         {"SARA LEE authorized until", security_100},
         sara},
        {"DoorSysLastLineWithoutLineEnd",
         door_sys_as({"", dos_text({door_sys.begin(), door_sys.begin() + 14}) + "100\x1a"}),
         Ending::time_up,
         {"SARA LEE authorized until", security_100},
         sara},
        {"DoorSysCrOnly",
         door_sys_as({"", join(door_sys, "\r") + "\x1a"}),
         Ending::normal,
         {"SARA LEE authorized until", security_100},
         sara},
        {"DoorSysLfOnly",
         door_sys_as({"", join(door_sys, "\n")}),
         Ending::normal,
         {"SARA LEE authorized until", security_100},
         sara},
        {"DoorSysSecurityTooLarge",
         door_sys_as({"", dos_text(replaced(door_sys, 15, "99999999999"), true)}), Ending::error,
         error_rows(6), ""},
        {"DoorSysMinutesLeftTooLarge",
         door_sys_as({"", dos_text(replaced(door_sys, 19, "2147483648"), true)}), Ending::error,
         error_rows(6), ""},
        {"DoorSysMinutesLeftLargest",
         door_sys_as({"", dos_text(replaced(door_sys, 19, "2147483647"), true)}),
         Ending::normal,
         {"SARA LEE authorized until", security_100},
         sara},
        {"DoorSysDataBitsTooLarge",
         door_sys_as({"", dos_text(replaced(door_sys, 3, "32768"), true)}), Ending::error,
         error_rows(6), ""},

        // CALLINFO.BBS
        {"CallinfoLongestPasswordLine",
         callinfo_as({"", dos_text(replaced(callinfo, 7, longest), true)}),
         Ending::normal,
         {callinfo_status, security_100},
         sara},
        {"CallinfoLastLineWithoutLineEnd",
         callinfo_as({"", dos_text({callinfo.begin(), callinfo.begin() + 3}) + "100"}),
         Ending::time_up,
         {"SARA LEE authorized until", security_100},
         sara},
        {"CallinfoCrOnly",
         callinfo_as({"", join(callinfo, "\r")}),
         Ending::normal,
         {callinfo_status, security_100},
         sara},
        {"CallinfoLfOnly",
         callinfo_as({"", join(callinfo, "\n") + "\x1a"}),
         Ending::normal,
         {callinfo_status, security_100},
         sara},
        {"CallinfoSecurityTooLarge",
         callinfo_as({"", dos_text(replaced(callinfo, 4, "99999999999"), true)}), Ending::error,
         error_rows(6), ""},
        {"CallinfoPageLengthTooLarge",
         callinfo_as({"", dos_text(replaced(callinfo, 23, "2147483648"), true)}), Ending::error,
         error_rows(6), ""},
    };
    // The failures common to the drop file formats follow the ones written out above.
    const std::vector<Case> failures = drop_file_failures();
    all.insert(all.end(), failures.begin(), failures.end());
    return all;
}

// Returns void because ASSERT_EQ, which leaves the function on failure, compiles only in one that
// does.
void lay_out(const TempDir& dir, const Entry& entry) {
    const std::filesystem::path path = dir.path() / entry.name;
    switch (entry.kind) {
        case Kind::file:
            dir.write(entry.name, entry.bytes);
            break;
        case Kind::gibibyte:
            dir.write(entry.name, entry.bytes);
            // Growing the file fills it with NULs behind the bytes already written, without
            // storing them: 1 << 30 is 1073741824 bytes, yet the disk holds next to nothing.
            std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
            break;
        case Kind::unreadable:
            dir.write(entry.name, entry.bytes);
            // Comes after the write, which needs the permission that is taken away here.
            std::filesystem::permissions(path, std::filesystem::perms::none);
            break;
        case Kind::directory:
            std::filesystem::create_directory(path);
            break;
        case Kind::fifo:
            // Nothing writes to this fifo, so a plain blocking open for reading would wait without
            // end; the test would then see no ending within its 60 s.
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            break;
        case Kind::dangling_link:
            // No entry is called "nowhere", so the link is there but following it finds nothing.
            std::filesystem::create_symlink("nowhere", path);
            break;
    }
}

// Compares the local, input and output flags, where echo, line editing and the translation of line
// ends are set; the control flags and the special characters are not compared.
bool modes_restored(const ProgramRun& door) {
    const termios before = door.modes_before();
    const termios after = door.modes();
    return before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
           before.c_oflag == after.c_oflag;
}

// The user id that Linux systems usually give to nobody.
constexpr unsigned nobody = 65534;

class BadFiles : public ::testing::TestWithParam<Case> {};

// Lays out the files, runs the door on them and walks it through the report if one is due. Then it
// checks the exit status, the last screen, the log and the terminal's modes, which hold for every
// ending.
TEST_P(BadFiles, TakeTheirEnding) {
    const Case& c = GetParam();
    // The order of declaration matters: objects are destroyed in reverse, so the door goes first,
    // then the station it talks to, and last the directory.
    TempDir dir;
    StationSimRun sim(dir);  // a session that gets that far shows a report
    // The station answers at once: a wait for each answer far above that costs nothing, and
    // a loaded machine's late answer still counts.
    RunOptions options{BRELON_BIN,
                       {},
                       dir.path(),
                       {{"BRELON_REPLY_WAIT_MS", "500"}, {"BRELON_COM1", sim.endpoint()}}};
    // Everything must lie in place before the ProgramRun below starts the door.
    for (const Entry& entry : c.files) {
        lay_out(dir, entry);
        if (entry.kind == Kind::unreadable) {
            // Root reads a file whatever its mode: such a case runs the door as nobody.
            options.user = nobody;
            // Mode 0711: other users may pass through the directory to a file they can name, but
            // not list it. The door, run as nobody, thus reaches the file and is refused by the
            // file's own mode.
            std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
        }
    }
    if (!c.logged.empty()) {
        // Set before the door starts, since the options are handed over with its start.
        options.environment["BRELON_LOG"] = (dir.path() / "brelon.log").string();
    }
    ProgramRun door(options);

    // Filled only for the error ending, whose pause gives a moment when the door is still running
    // but has finished reading.
    std::optional<long> peak_kib;
    if (c.ending == Ending::error) {
        // In the error ending's pause, when all that was read has been read.
        ASSERT_TRUE(door.wait_for("  has occurred.", 60s)) << door.output().size() << " bytes";
        peak_kib = door.peak_resident_kib();
    }
    if (c.ending == Ending::normal) {
        // The lambda behind << runs only when the wait has failed, so a good run does not pay for
        // drawing the screen.
        ASSERT_TRUE(door.wait_for(prompt, 60s)) << [&] {
            Screen shown;
            shown.feed(door.output());
            return shown.dump();
        }();
        // Drawn from all output up to the first prompt, so it shows what the caller sees while the
        // door waits for a key.
        Screen first_page;
        first_page.feed(door.output());
        EXPECT_EQ(first_page.text(24, 5, 19), "the Weather Station") << first_page.dump();
        for (const std::string& text : c.console) {
            EXPECT_NE(first_page.dump().find(text), std::string::npos) << text << "\n"
                                                                       << first_page.dump();
        }
        if (!c.welcome.empty()) {
            const std::string please_wait = "retrieving current weather data ...";
            const std::string out = door.output();
            Screen greeting;
            // Cuts the output behind the waiting text, while the greeting is still on the screen.
            // If that text never came, find() gives npos, the sum wraps round to 34, and so few
            // bytes cannot hold a greeting: the check below fails as it should.
            greeting.feed(out.substr(0, out.find(please_wait) + please_wait.size()));
            // The bar and the line end pin the whole row, so extra text before or after the
            // greeting fails too.
            EXPECT_NE(greeting.dump().find("|" + c.welcome + "\n"), std::string::npos)
                << greeting.dump();
        }
        door.type("\r");
        // Waits for a second prompt, because the first one is still in the output and would
        // satisfy wait_for() at once.
        ASSERT_TRUE(door.wait_for_count(prompt, 2, 60s));
        door.type("\r");
        ASSERT_TRUE(door.wait_for(pause_text, 60s));
        // Any key leaves the pause, and without one the door would not end.
        door.type("q");
    }
    EXPECT_EQ(door.wait_exit(60s), 0);
    // Taken right after the exit, before the screen is drawn, so the time limits below measure the
    // door and not the test.
    const auto now = std::chrono::steady_clock::now();
    Screen screen;
    screen.feed(before_hand_back(door.output()));
    const std::vector<std::string> rows = screen.rows();
    switch (c.ending) {
        case Ending::normal: {
            EXPECT_EQ(screen.text(24, 5, 19), "the Weather Station") << screen.dump();
            // Rows count from 0 here: this is the 21st of the screen.
            EXPECT_EQ(rows[20], "  Returning to main menu.") << screen.dump();
            break;
        }
        case Ending::time_up: {
            // Searched for in the whole dump, as the rows above these texts depend on how much the
            // drop file gave.
            const std::string shown = screen.dump();
            EXPECT_NE(shown.find("- your time has expired for"), std::string::npos) << shown;
            EXPECT_NE(shown.find("  Returning to main menu."), std::string::npos) << shown;
            // Looks through all output, not the last screen, so a report shown and then erased
            // would be noticed.
            EXPECT_EQ(door.output().find(prompt), std::string::npos) << "no report";
            break;
        }
        case Ending::fatal:
        case Ending::error: {
            // Guards the range below: begin() plus the expected size must not pass the end of the
            // rows.
            ASSERT_GE(rows.size(), c.console.size());
            EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + c.console.size()),
                      c.console)
                << screen.dump();
            if (c.ending == Ending::error) {
                // One second less than the pause, as slack for the timing; a door that skipped the
                // pause would end well before it.
                EXPECT_GE(now - door.started_at(), 2000ms)
                    << "the error ending pauses for 3 seconds";
                // Whatever the file's size: the pause, and a loaded machine's start.
                EXPECT_LT(now - door.started_at(), 8000ms);
                // Stops here if nothing was measured, since the next check dereferences the value.
                ASSERT_TRUE(peak_kib.has_value());
#ifndef BRELON_SANITIZED  // the sanitizers' shadow memory alone passes the ceiling
                // 16384 KiB is just the size of the comment line in
                // ConfigSixteenMegabyteCommentLine, and the gibibyte files have 1048576 KiB. A
                // door that held either whole would pass the ceiling.
                EXPECT_LT(*peak_kib, 16 * 1024) << "KiB at the peak";
#endif
                // The error message needs few bytes, so a door that echoed part of a damaged file
                // would be likely to exceed this.
                EXPECT_LT(door.output().size(), 400u) << "bytes shown";
            } else {
                // From its first output: the start is what a loaded machine makes slow.
                EXPECT_LT(now - door.first_output_at().value_or(door.started_at()), 2000ms)
                    << "the fatal ending does not pause";
            }
            break;
        }
    }
    const std::string log = dir.read("brelon.log");
    // Does nothing for the cases that expect no log texts, and for which no log was asked.
    for (const std::string& text : c.logged) {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
    // Checked after the exit, whatever the ending, since an early one must put the terminal back
    // as well.
    EXPECT_TRUE(modes_restored(door));
}

INSTANTIATE_TEST_SUITE_P(Door, BadFiles, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest takes only letters, digits and underscores here and
                             // needs each name once, so a new case must keep to that.
                             return info.param.name;
                         });

}  // namespace
}  // namespace brelon::testing
