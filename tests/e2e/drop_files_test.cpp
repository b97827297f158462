// DOOR32.SYS as today's BBSes write it, and a drop file named on the door's command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "support/remote_door.h"
#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

// Joins eleven fields, ending each one, the last included, with `line_end`. With "0", "0" and "\n"
// the text begins "0\n0\n38400\n". The tests look for several of these values again on the
// screens: the speed 38400, the name, the minutes left.
std::string door32_sys(const std::string& comm_type, const std::string& handle,
                       const std::string& line_end, const std::string& name = "Sara Lee",
                       const std::string& minutes_left = "45") {
    std::string text;
    for (const std::string& line :
         {comm_type, handle, std::string("38400"), std::string("Night Owl BBS 3.1"),
          std::string("7"), name, std::string("sara"), std::string("100"), minutes_left,
          std::string("1"), std::string("3")}) {
        text += line;
        text += line_end;
    }
    return text;
}

// WXPORT=2 puts the station on the second port, so the tests here pass its endpoint in
// BRELON_COM2, not BRELON_COM1.
const std::string station_config =
    dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}, true);

// A door whose DOOR32.SYS names the caller's serial line, which it inherits open as the BBS
// hands it over.
std::unique_ptr<ProgramRun> door_on_callers_line(const TempDir& dir, const CallerLine& caller,
                                                 std::map<std::string, std::string> environment,
                                                 const std::string& name = "Sara Lee",
                                                 const std::string& minutes_left = "45") {
    dir.write("BRELON.CFG", station_config);
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_CLOEXEC keeps the
    // line out of other programs the test starts, so the door gets it only by being named in
    // `inherited_descriptor`.
    const int line = ::open(caller.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // 0 to 2 are the standard streams, and -1 is a failed open. EXPECT, because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    EXPECT_GE(line, 3);
    // The drop file can be written only after the open, as it carries the number the open
    // returned; the door must hold the line under that same number.
    dir.write("DOOR32.SYS", door32_sys("1", std::to_string(line), "\r\n", name, minutes_left));
    RunOptions options{BRELON_BIN, {}, dir.path(), std::move(environment)};
    options.inherited_descriptor = line;
    // The line must still be open here, while the door is started; after that the test gives up
    // its own copy.
    auto door = std::make_unique<ProgramRun>(options);
    ::close(line);
    return door;
}

TEST(Door32Sys, ALocalSessionWithEitherLineEnd) {
    for (const std::string line_end : {"\r\n", "\n"}) {
        // Directory, station and door are new for each line end, so files and counted commands of
        // one round cannot pass for the other's.
        TempDir dir;
        dir.write("BRELON.CFG", station_config);
        dir.write("door32.sys", door32_sys("0", "0", line_end));
        StationSimRun sim(dir);
        ProgramRun door({BRELON_BIN,
                         {},
                         dir.path(),
                         {{"BRELON_COM2", sim.endpoint()}, {"BRELON_REPLY_WAIT_MS", "50"}}});
        ASSERT_TRUE(door.wait_for(paging_prompt, 30s)) << door.output();
        // The status texts are looked for on the rendered screen, the greeting in the raw output,
        // which keeps what has since scrolled or been overwritten.
        Screen screen;
        screen.feed(door.output());
        const std::string shown = screen.dump();
        EXPECT_NE(door.output().find("Welcome, Sara, to the Weather Station"), std::string::npos);
        EXPECT_NE(shown.find("Sara Lee authorized until"), std::string::npos) << shown;
        EXPECT_NE(shown.find("LOCAL MODE"), std::string::npos) << shown;
        EXPECT_EQ(door.output().find("WCPORTID"), std::string::npos) << "not needed";
        ASSERT_TRUE(finish_door_session(door));
        EXPECT_EQ(door.wait_exit(10s), 0);
        // Counted after the door has ended, so no command can still be on its way.
        EXPECT_EQ(sim.commands().size(), 44u);
    }
}

TEST(Door32Sys, ASerialCallerOnTheDescriptorItNames) {
    TempDir dir;
    CallerLine caller;
    StationSimRun sim(dir);
    std::unique_ptr<ProgramRun> running = door_on_callers_line(
        dir, caller, {{"BRELON_COM2", sim.endpoint()}, {"BRELON_REPLY_WAIT_MS", "50"}});
    ProgramRun& door = *running;
    // The count is of all prompts so far: the second round needs two of them. Waiting for the text
    // alone would succeed at once on the first prompt, and the second key would be sent too early.
    for (std::size_t prompt = 1; prompt <= 2; ++prompt) {
        ASSERT_TRUE(caller.wait_for_count(paging_prompt, prompt, 30s)) << door.output();
        caller.type("\r");
    }
    ASSERT_TRUE(caller.wait_for(report_pause_text)) << door.output();
    EXPECT_NE(caller.received().find("Welcome, Sara, to "), std::string::npos);
    EXPECT_NE(caller.received().find("\x1b[1;"), std::string::npos) << "emulation 1: colour";
    caller.type("\r\n");
    EXPECT_EQ(door.wait_exit(10s), 0);
    EXPECT_NE(caller.received().find(returning_text), std::string::npos);
    // The caller is on the serial line, so the door's own pty shows the local console. The speed
    // there is the third line of the drop file.
    Screen screen;
    screen.feed(door.output());
    EXPECT_NE(screen.dump().find("COM at 38400"), std::string::npos) << screen.dump();
}

// Escapes in the name would set the caller's window title and clear the screen: the caller
// gets '?' for each control byte, in the greeting and in the ending that names the caller.
TEST(Door32Sys, ANameWithControlBytesReachesTheCallerAsQuestionMarks) {
    TempDir dir;
    CallerLine caller;
    RefusingPort station;  // never reached: the time is up before the station is asked
    // No minutes left: the time-up ending follows the greeting.
    std::unique_ptr<ProgramRun> running = door_on_callers_line(
        dir, caller, {{"BRELON_COM2", station.endpoint()}}, "SARA\x1b]0;OWNED\x07\x1b[2J LEE", "0");
    ProgramRun& door = *running;
    EXPECT_EQ(door.wait_exit(30s), 0);
    ASSERT_TRUE(caller.wait_for(returning_text)) << caller.received();
    const std::string received = caller.received();
    // The first name runs to the space, and after its first letter capitals become small ones:
    // OWNED gives owned, 2J gives 2j. ESC, BEL and ESC become one '?' each, hence the single '?'
    // after Sara and the two after owned.
    const std::string shown_name = "Sara?]0;owned??[2j";
    EXPECT_NE(received.find(" Welcome, " + shown_name + ", to "), std::string::npos) << received;
    EXPECT_NE(received.find(" Sorry, " + shown_name + " - your time has expired"),
              std::string::npos)
        << received;
    EXPECT_EQ(received.find("\x1b]"), std::string::npos);
    EXPECT_EQ(received.find('\x07'), std::string::npos);
    // The search stops before the final letter because the name's J is lower-cased: an escape let
    // through would arrive as [2j. It also means that no other sequence whose parameters begin
    // with 2 may reach this caller.
    EXPECT_EQ(received.find("\x1b[2"), std::string::npos);
    Screen screen;
    screen.feed(door.output());
    // The console shows the same bytes as their DOS code page glyphs, ESC as ← and BEL as •, so
    // they are drawn there and not obeyed.
    EXPECT_NE(screen.dump().find("Welcome, Sara←]0;owned•←[2j, to"), std::string::npos)
        << screen.dump();
}

TEST(DropFileArgument, IsReadInsteadOfTheDirectorysOrRefusedByName) {
    struct Case {
        const char* what;
        std::string file_name;  // in another folder; empty: none made
        bool readable;
        std::string operator_line;  // empty: the session runs
    };
    const Case cases[] = {
        {"DOOR32.SYS elsewhere, any case", "Door32.Sys", true, ""},
        {"a name the door does not read", "dorinfo1.def", true, "not one the door reads"},
        {"a file that cannot be read", "DOOR32.SYS", false, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir node;
        TempDir bbs;
        node.write("BRELON.CFG", station_config);
        node.write("DOOR.SYS", remote_door_sys());  // the directory's own, not to be read
        const std::string path = (bbs.path() / c.file_name).string();
        // The unreadable case is a path where no file exists. Unlike one made with file
        // permissions, it fails for root too.
        if (c.readable) {
            bbs.write(c.file_name, door32_sys("0", "0", "\r\n"));
        }
        StationSimRun sim(node);
        ProgramRun door({BRELON_BIN,
                         {path},
                         node.path(),
                         {{"BRELON_COM2", sim.endpoint()},
                          {"BRELON_REPLY_WAIT_MS", "50"},
                          {"BRELON_LOG", (node.path() / "brelon.log").string()}}});
        if (c.operator_line.empty()) {
            ASSERT_TRUE(finish_door_session(door, 30s)) << door.output();
            EXPECT_NE(door.output().find("Welcome, Sara,"), std::string::npos);
        }
        // A refused drop file also ends with status 0, so only the console, the log and the silent
        // station tell a refusal from a session.
        EXPECT_EQ(door.wait_exit(10s), 0);
        if (!c.operator_line.empty()) {
            Screen screen;
            screen.feed(door.output());
            EXPECT_NE(screen.dump().find(" Drop file "), std::string::npos) << screen.dump();
            const std::string log = node.read("brelon.log");
            EXPECT_NE(log.find("Drop file " + path), std::string::npos) << log;
            EXPECT_NE(log.find(c.operator_line), std::string::npos) << log;
            // The refusal must come before the station is asked anything.
            EXPECT_TRUE(sim.commands().empty());
        }
    }
}

// The door started with a socket as its standard output, as a BBS that serves its nodes over
// sockets may start it; standard input and error stay on the console's pty. The test reads
// the socket's other end.
struct DoorOnASocket {
    DoorOnASocket(const TempDir& dir, std::map<std::string, std::string> environment) {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        ours = ends[0];
        const int theirs = ends[1];
        reader.emplace(ours);
        const std::string out = std::to_string(theirs);
        // The shell applies redirections from left to right. With 7 for `theirs` it runs exec "$0"
        // 1>&7 7>&-: the socket becomes standard output, then the spare number is closed. The
        // other order would leave nothing to copy. $0 is the door's path, and exec keeps the
        // process id, so `pid()` is the door's.
        RunOptions options{"/bin/sh",
                           {"-c", "exec \"$0\" 1>&" + out + " " + out + ">&-", BRELON_BIN},
                           dir.path(),
                           std::move(environment)};
        options.inherited_descriptor = theirs;
        door.emplace(options);
        ::close(theirs);
    }
    // The door goes first, while its output is still being read. `ours` is closed last: closed
    // under a live reader, its number could be reused for another file.
    ~DoorOnASocket() {
        door.reset();
        reader.reset();
        ::close(ours);
    }
    int ours = -1;
    // Optional, so that the constructor can fill both once the socket pair exists and the
    // destructor can end them in its own order.
    std::optional<BackgroundReader> reader;
    std::optional<ProgramRun> door;
};

// The descriptors above 2 the program `pid` holds, each with whether it closes on exec.
std::vector<std::pair<int, bool>> descriptors_above_2(pid_t pid) {
    std::vector<std::pair<int, bool>> found;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        std::ifstream info(proc / "fdinfo" / std::to_string(fd));
        std::string line;
        // Stops at the flags line. A descriptor closed since the directory was listed has no such
        // file to read, which leaves `line` empty, and it is skipped below.
        while (std::getline(info, line) && !line.starts_with("flags:")) {
        }
        if (fd > 2 && !line.empty()) {
            // O_CLOEXEC in octal, as fdinfo prints the flags. For "flags:" followed by 02100002
            // the bit is set and the pair holds true; for 0100002 it holds false.
            constexpr unsigned long close_on_exec = 02000000;
            found.emplace_back(fd, (std::stoul(line.substr(6), nullptr, 8) & close_on_exec) != 0);
        }
    }
    return found;
}

// Every descriptor the door opens for itself closes on exec, the console's copy of a socket on
// standard output too: a DOOR32.SYS handle can then name only what the BBS handed over.
TEST(Door32Sys, AHandleOfTheDoorsOwnIsRefusedWithASocketOnStandardOutput) {
    TempDir dir;
    TempDir lock_dir;
    dir.write("BRELON.CFG", station_config);
    dir.write("door32.sys", door32_sys("0", "0", "\r\n"));
    std::optional<int> console_fd;
    {
        // Looked at while the station is queried, when the most descriptors are open.
        StationSimRun sim(dir, {"--stall-after", "1"});
        // The 1000 ms reply wait, against 50 ms elsewhere, keeps the door in its query while /proc
        // is read.
        DoorOnASocket local(dir, {{"BRELON_COM2", sim.endpoint()},
                                  {"BRELON_REPLY_WAIT_MS", "1000"},
                                  {"BRELON_LOCK_DIR", lock_dir.path().string()},
                                  {"BRELON_LOG", (dir.path() / "brelon.log").string()}});
        ASSERT_TRUE(eventually([&] { return sim.commands().size() >= 2; })) << local.reader->text();
        const pid_t pid = local.door->pid();
        const std::string console =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1");
        // The link of a socket names the socket itself, so a copy of descriptor 1 reads the same
        // as `console`. That is how the console's number is found.
        for (const auto& [fd, closes_on_exec] : descriptors_above_2(pid)) {
            const std::string named = std::filesystem::read_symlink("/proc/" + std::to_string(pid) +
                                                                    "/fd/" + std::to_string(fd));
            EXPECT_TRUE(closes_on_exec) << "descriptor " << fd << ": " << named;
            if (named == console) {
                console_fd = fd;
            }
        }
    }
    ASSERT_TRUE(console_fd) << "the console is a copy of standard output";

    // The first run serves to learn the number. If the console's copy was 5, this drop file claims
    // a caller's socket on 5, a descriptor that exists in the door but was opened by the door
    // itself.
    dir.write("door32.sys", door32_sys("2", std::to_string(*console_fd), "\r\n"));
    DoorOnASocket remote(dir, {{"BRELON_REPLY_WAIT_MS", "50"},
                               {"BRELON_LOG", (dir.path() / "brelon.log").string()}});
    // The result is an optional status: this asks only that the door ended in time, whatever its
    // status.
    EXPECT_TRUE(remote.door->wait_exit(30s));
    const std::string log = dir.read("brelon.log");
    EXPECT_NE(
        log.find("descriptor " + std::to_string(*console_fd) + " was not handed to the program"),
        std::string::npos)
        << log;
    EXPECT_EQ(remote.reader->text().find("Welcome, Sara"), std::string::npos);
}

}  // namespace
}  // namespace brelon::testing
