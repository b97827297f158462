/*
 * Gives drop files built as text to the reader and checks the CallerInfo that comes out, then the
 * TimeLimit made from it. The builders supply a complete file of known values, and a test names by
 * number just the lines it wants changed. Text goes through an in-memory file system and is read
 * at a fixed clock time, so neither the disk nor the real time plays a part.
 */
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include "door/session.h"
#include "platform/failures.h"
#include "support/fakes.h"
#include "support/program_run.h"

namespace brelon::door {
namespace {

using testing::dos_text;

// The date is 22 December 2026 until a test sets another field itself. seconds_since_midnight is
// worked out once, 48600 for at(13, 30), and does not follow a later change to the other fields.
platform::ClockReading at(int hour, int minute, int second = 0) {
    platform::ClockReading r;
    r.year = 2026;
    r.month = 12;
    r.day = 22;
    r.hour = hour;
    r.minute = minute;
    r.second = second;
    r.seconds_since_midnight = hour * 3600.0 + minute * 60 + second;
    return r;
}

// A 52-line DOOR.SYS as BBS software writes it, with the lines the test names changed.
std::string door_sys(std::map<int, std::string> changes = {}) {
    std::vector<std::string> lines = {"COM1:",       "2400",
                                      "8",           "1",
                                      "19200",       "Y",
                                      "N",           "Y",
                                      "Y",           "JOHN Q PUBLIC",
                                      "Springfield", "555-0100",
                                      "555-0101",    "",
                                      "100",         "12",
                                      "12-01-2026",  "3600",
                                      "60",          "GR",
                                      "23",          "N",
                                      "1,2",         "1",
                                      "12-31-2027",  "42",
                                      "Z",           "3",
                                      "10",          "0",
                                      "9999",        "01-01-1970",
                                      "C:\\BBS",     "C:\\BBS\\GEN",
                                      "Sysop",       "JQP",
                                      "00:00",       "Y",
                                      "N",           "Y",
                                      "7",           "0",
                                      "12-01-2026",  "12:00",
                                      "11:00",       "10",
                                      "0",           "0",
                                      "0",           "comment",
                                      "5",           "2"};
    for (const auto& [line, text] : changes) {
        // Keys count file lines from 1, so {20, "NG"} replaces lines[19]. The index is not
        // checked: a key must lie between 1 and 52.
        lines[static_cast<std::size_t>(line - 1)] = text;
    }
    return dos_text(lines, true);
}

// A 36-line CALLINFO.BBS.
std::string callinfo(std::map<int, std::string> changes = {}) {
    std::vector<std::string> lines = {"MARY O'BRIEN",
                                      "1",
                                      "Shelbyville",
                                      "30",
                                      "45",
                                      "COLOR",
                                      "",
                                      "7",
                                      "5",
                                      "12:00",
                                      "12:00 12/22/26",
                                      "1",
                                      "0",
                                      "0",
                                      "0",
                                      "0",
                                      "555-0199",
                                      "12/20/26",
                                      "EXPERT",
                                      "Z",
                                      "12/20/26",
                                      "9",
                                      "24",
                                      "100",
                                      "0",
                                      "0",
                                      "7",
                                      "REMOTE",
                                      "COM2",
                                      "01/01/70",
                                      "2400",
                                      "FALSE",
                                      "Normal",
                                      "12-22-26 13:30",
                                      "1",
                                      "1"};
    for (const auto& [line, text] : changes) {
        lines[static_cast<std::size_t>(line - 1)] = text;
    }
    return dos_text(lines);
}

// One name serves as the stored file's name and as the format, so the contents must be of that
// format. The default reading is noon, from which expected times such as 13:00 for 60 minutes left
// follow.
CallerInfo read(const std::string& dos_name, const std::string& contents,
                platform::ClockReading now = at(12, 0)) {
    testing::MemoryFileSystem files;
    files.add(dos_name, contents);
    return read_drop_file(files, dos_name, dos_name, now);
}

// The search sets the order, not the directory: DOOR.SYS wins though CALLINFO.BBS was added before
// it. Case does not matter; dos_name comes back in capitals, name as the file is stored. A name
// without its extension does not count.
TEST(DropFile, TheFormatsAreLookedForInTurnByTheirDosNames) {
    struct Case {
        std::vector<std::string> files;
        std::string dos_name;  // empty: none found
        std::string name;
    };
    const Case cases[] = {
        {{"callinfo.bbs"}, "CALLINFO.BBS", "callinfo.bbs"},
        {{"CALLINFO.BBS", "door.sys"}, "DOOR.SYS", "door.sys"},
        {{"door32.sys", "CALLINFO"}, "DOOR32.SYS", "door32.sys"},
        {{"DOOR32", "CALLINFO"}, "", ""},
    };
    for (const Case& c : cases) {
        testing::MemoryFileSystem files;
        for (const std::string& name : c.files) {
            files.add(name, "");
        }
        std::optional<FoundDropFile> found = find_drop_file(files);
        EXPECT_EQ(found.has_value(), !c.dos_name.empty()) << c.files[0];
        if (found) {
            EXPECT_EQ(found->dos_name, c.dos_name);
            EXPECT_EQ(found->name, c.name);
        }
    }
}

TEST(DropFile, DoorSysLinesAndWhatIsDerived) {
    CallerInfo c = read("DOOR.SYS", door_sys());
    EXPECT_EQ(c.full_name, "JOHN Q PUBLIC");
    EXPECT_EQ(c.first_name, "JOHN");
    EXPECT_EQ(c.speed_text, "2400");
    EXPECT_EQ(c.security, 100);
    EXPECT_EQ(c.minutes_left, 60);
    EXPECT_EQ(c.graphics, "COLOR");
    EXPECT_TRUE(c.colour_on);
    EXPECT_EQ(c.page_length, 23);
    EXPECT_EQ(c.data_bits, 8);
    EXPECT_EQ(c.port_line, "COM1:");
    EXPECT_EQ(c.port_name, "COM1");
    EXPECT_EQ(c.line_speed, 19200);
    EXPECT_EQ(c.authorized_until, "13:00");
    EXPECT_FALSE(c.local_session);
}

TEST(DropFile, CallinfoLinesAndWhatIsDerived) {
    CallerInfo c = read("CALLINFO.BBS", callinfo());
    EXPECT_EQ(c.full_name, "MARY O'BRIEN");
    EXPECT_EQ(c.speed_text, "300");
    EXPECT_EQ(c.security, 30);
    EXPECT_EQ(c.minutes_left, 45);
    EXPECT_TRUE(c.colour_on);
    EXPECT_EQ(c.page_length, 24);
    EXPECT_EQ(c.data_bits, 7);
    EXPECT_EQ(c.port_line, "REMOTE");
    EXPECT_EQ(c.port_name, "COM2");
    EXPECT_EQ(c.line_speed, 2400);
    EXPECT_EQ(c.authorized_until, "12-22-26 13:30");
    EXPECT_FALSE(c.local_session);
}

// An 11-line DOOR32.SYS; `line_end` as the BBS writes it (CR LF, or LF alone on Unix).
std::string door32_sys(const std::string& comm_type, const std::string& handle,
                       const std::string& emulation, const std::string& line_end) {
    const std::vector<std::string> lines = {comm_type, handle,     "38400", "Night Owl 1.0",
                                            "42",      "Sara Lee", "sara",  "100",
                                            "45",      emulation,  "3"};
    std::string text;
    for (const std::string& line : lines) {
        text += line + line_end;
    }
    return text;
}

TEST(DropFile, Door32SysNamesTheCallersLineItself) {
    struct Case {
        std::string comm_type;
        std::string emulation;
        bool local;
        std::string endpoint;
        bool colour;
    };
    // With handle 7, comm type 1 gives fd:7 and type 2 gives telnet:7. For type 0 the endpoint
    // stays empty although the file still names a handle. Emulation 0 means no colour; 1 and 2
    // both turn it on.
    const Case cases[] = {
        {"0", "1", true, "", true},           {"1", "1", false, "fd:7", true},
        {"2", "0", false, "telnet:7", false}, {"2", "2", false, "telnet:7", true},
        {"5", "1", true, "", true},  // a comm type the door has no line for: a local session
    };
    for (const std::string line_end : {"\r\n", "\n"}) {
        for (const Case& c : cases) {
            CallerInfo caller =
                read("DOOR32.SYS", door32_sys(c.comm_type, "7", c.emulation, line_end), at(12, 0));
            const std::string what = "comm type " + c.comm_type + " emulation " + c.emulation;
            EXPECT_EQ(caller.local_session, c.local) << what;
            EXPECT_EQ(caller.door_endpoint, c.endpoint) << what;
            EXPECT_EQ(caller.colour_on, c.colour) << what;
            EXPECT_EQ(caller.full_name, "Sara Lee") << "the real name, not the alias";
            EXPECT_EQ(caller.first_name, "Sara");
            EXPECT_EQ(caller.security, 100);
            EXPECT_EQ(caller.minutes_left, 45);
            EXPECT_EQ(caller.authorized_until, "12:45");
            // The format has no line for the page length, so the field stays 0.
            EXPECT_EQ(caller.page_length, 0);
            EXPECT_EQ(caller.node, 3);
            EXPECT_EQ(caller.speed_text, "38400");
        }
    }
}

// The last part of the path must equal a known name in full, whatever its case. DOOR.SYS/ ends in
// an empty part and xDOOR.SYS has a letter too many, so neither has a format.
TEST(DropFile, AFormatIsKnownByItsFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"DOOR.SYS", "DOOR.SYS"},
        {"/bbs/node3/door32.sys", "DOOR32.SYS"},
        {"node/Callinfo.Bbs", "CALLINFO.BBS"},
        {"dorinfo1.def", ""},
        {"DOOR.SYS/", ""},
        {"xDOOR.SYS", ""},
    };
    for (auto [path, format] : cases) {
        EXPECT_EQ(drop_file_format_of(path).value_or(""), std::string_view(format)) << path;
    }
}

TEST(DropFile, LineRulesAsATable) {
    struct Case {
        std::string name;
        std::string contents;
        std::string speed_text;
        bool colour_on;
        bool local;
    };
    const Case cases[] = {
        {"DOOR.SYS", door_sys({{20, "NG"}}), "2400", false, false},
        {"DOOR.SYS", door_sys({{20, "RIP"}, {2, "5"}}), "38400", true, false},
        {"DOOR.SYS", door_sys({{20, "gr"}}), "2400", false, false},
        {"DOOR.SYS", door_sys({{1, "COM0:"}}), "2400", true, true},
        {"DOOR.SYS", door_sys({{1, "COM0"}}), "2400", true, false},
        {"DOOR.SYS", door_sys({{1, "LOCAL"}}), "2400", true, false},
        {"CALLINFO.BBS", callinfo({{6, "MONO"}, {2, "0"}}), "2400", false, false},
        {"CALLINFO.BBS", callinfo({{28, "LOCAL"}, {2, "4"}}), "19200", true, true},
        {"CALLINFO.BBS", callinfo({{28, "COM0:"}, {2, "9600"}}), "9600", true, true},
    };
    for (const Case& c : cases) {
        CallerInfo caller = read(c.name, c.contents);
        EXPECT_EQ(caller.speed_text, c.speed_text) << c.name;
        EXPECT_EQ(caller.colour_on, c.colour_on) << c.name << " " << caller.graphics;
        EXPECT_EQ(caller.local_session, c.local) << c.name << " " << caller.port_line;
    }
}

TEST(DropFile, ShortFilesLeaveFieldsEmptyAndValuesStayAsRead) {
    // Three lines, the last ended by the DOS end-of-file byte 0x1A and not by CR LF; that byte
    // must not spoil the number before it. Missing lines give empty text or 0, not a failure.
    CallerInfo c = read("DOOR.SYS", "COM2:\r\n 9600 \r\n7\x1a");
    EXPECT_EQ(c.port_name, "COM2");
    EXPECT_EQ(c.speed_text, " 9600 ");  // not trimmed
    EXPECT_EQ(c.data_bits, 7);
    EXPECT_EQ(c.full_name, "");
    EXPECT_EQ(c.page_length, 0);
    EXPECT_EQ(c.line_speed, 0);
    CallerInfo empty = read("CALLINFO.BBS", "");
    EXPECT_EQ(empty.authorized_until, "12:00");
    EXPECT_FALSE(empty.local_session);
}

TEST(DropFile, ANameLongerThanTheStatusRowTakesIsCut) {
    struct Case {
        std::string name;
        std::string kept;
        std::size_t length_read;  // 0: not cut
    };
    const std::string sixty(60, 'N');
    // At most 60 characters are kept. "JOHN " with 300 Qs is 305 long and keeps 5 + 55. The last
    // name is 59 + 1 + 6 = 66 long, and the cut falls right behind the space, which stays.
    const Case cases[] = {
        {sixty, sixty, 0},
        {sixty + "X", sixty, 61},
        {"JOHN " + std::string(300, 'Q'), "JOHN " + std::string(55, 'Q'), 305},
        {std::string(59, 'J') + " " + "PUBLIC", std::string(59, 'J') + " ", 66},
    };
    struct Format {
        std::string name;
        std::string (*text)(std::map<int, std::string>);
        int name_line;
    };
    const Format formats[] = {{"DOOR.SYS", door_sys, 10}, {"CALLINFO.BBS", callinfo, 1}};
    for (const Case& c : cases) {
        for (const Format& format : formats) {
            CallerInfo caller = read(format.name, format.text({{format.name_line, c.name}}));
            EXPECT_EQ(caller.full_name, c.kept) << format.name;
            EXPECT_EQ(caller.full_name_length_read, c.length_read) << format.name;
            // The first name comes from the cut name. In the last case that is the whole kept text
            // with its space, since first_name_of does not cut at a space in the last position.
            EXPECT_EQ(caller.first_name, first_name_of(c.kept)) << format.name;
        }
    }
}

TEST(DropFile, NumbersTooLargeForTheirFieldsOverflow) {
    try {
        read("DOOR.SYS", door_sys({{3, "70000"}}));
        // Reached only if nothing was thrown; without it a read that accepted 70000 would pass
        // unnoticed.
        ADD_FAILURE() << "70000 data bits fitted a 16-bit field";
    } catch (const platform::RunTimeFailure& failure) {
        EXPECT_EQ(failure.number(), platform::failure::overflow);
    }
}

TEST(DropFile, AuthorizedUntilArithmetic) {
    struct Case {
        int hour, minute, minutes_left;
        std::string_view text;
    };
    // Whole hours are carried from the minutes: 22:50 + 95 is 24:25, written 00:25. Twenty-four
    // hours come off only once, so noon + 2220 minutes is 49:00 and reads 25:00. Negative minutes
    // are not borrowed from the hour, hence 10:-5.
    const Case cases[] = {
        {22, 50, 95, "00:25"},  {9, 5, 0, "09:05"},  {23, 30, 60, "00:30"}, {23, 59, 0, "23:59"},
        {12, 0, 2220, "25:00"}, {0, 0, 59, "00:59"}, {10, 0, -5, "10:-5"},  {1, 2, 3, "01:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authorized_until_text(at(c.hour, c.minute), c.minutes_left), c.text)
            << c.hour << ":" << c.minute << " + " << c.minutes_left;
    }
}

// The name ends before the first space. A space in the last position is no such end, and a leading
// one gives an empty first name.
TEST(DropFile, FirstName) {
    EXPECT_EQ(first_name_of("JOHN Q PUBLIC"), "JOHN");
    EXPECT_EQ(first_name_of("CHER"), "CHER");
    EXPECT_EQ(first_name_of("CHER "), "CHER ");
    EXPECT_EQ(first_name_of(" JOHN"), "");
    // Capitals come at the start and after a space or an apostrophe, not after a hyphen; other
    // letters are made small.
    EXPECT_EQ(proper_cased("abc'def"), "Abc'Def");
    EXPECT_EQ(proper_cased("ABC-DEF"), "Abc-def");
    EXPECT_EQ(proper_cased("  mARY o'BRIEN"), "  Mary O'Brien");
    // Control bytes pass unchanged and start no new word, so the letters of an escape sequence
    // come out small.
    EXPECT_EQ(proper_cased("SARA\x1b]0;OWNED\x07\x1b[2J"), "Sara\x1b]0;owned\x07\x1b[2j");
}

TEST(TimeLimit, DeadlineFromTheSessionStartForComputedTexts) {
    // 23:59:30 plus 2 minutes puts the deadline at 00:01:30 on the 23rd. The computed text, 00:01,
    // has no seconds, so they must come from the reading given to from().
    CallerInfo caller = read("DOOR.SYS", door_sys({{19, "2"}}), at(23, 59, 30));
    TimeLimit limit = TimeLimit::from(caller, at(23, 59, 30));
    platform::ClockReading next_day = at(0, 1, 29);
    next_day.day = 23;
    EXPECT_FALSE(limit.expired(at(23, 59, 59)));
    EXPECT_FALSE(limit.expired(next_day));
    // Only this field moves; seconds_since_midnight keeps the 89 worked out by at(), so the
    // outcome has to turn on the second field.
    next_day.second = 30;
    EXPECT_TRUE(limit.expired(next_day));

    // With no minutes left the start itself is the deadline, and a reading equal to the deadline
    // counts as expired.
    CallerInfo none_left = read("DOOR.SYS", door_sys({{19, "0"}}));
    EXPECT_TRUE(TimeLimit::from(none_left, at(12, 0)).expired(at(12, 0)));
}

TEST(TimeLimit, CallinfoDateAndTimeInTheFilesOwnForm) {
    for (std::string text : {"12-22-26 13:30", "12/22/26 13:30"}) {
        CallerInfo caller = read("CALLINFO.BBS", callinfo({{34, text}}));
        TimeLimit limit = TimeLimit::from(caller, at(12, 0));
        EXPECT_FALSE(limit.expired(at(13, 29, 59))) << text;
        EXPECT_TRUE(limit.expired(at(13, 30))) << text;
        // Later than 13:30 by the time of day but a day earlier by date, so the date in the text
        // has to count too.
        platform::ClockReading other_day = at(14, 0);
        other_day.day = 21;
        EXPECT_FALSE(limit.expired(other_day)) << text;
    }
    CallerInfo odd = read("CALLINFO.BBS", callinfo({{34, "whenever"}}));
    EXPECT_FALSE(TimeLimit::from(odd, at(12, 0)).expired(at(23, 59)));
}

}  // namespace
}  // namespace brelon::door
