/*
 * Checks how configuration text becomes numbers, settings and a verdict, from single number texts
 * up to whole files. Most tests are tables of lines that config_of puts into an in-memory
 * BRELON.CFG and reads into a fresh DoorConfig, so no case affects the next. Bad or absent
 * settings come back as a ConfigResult, while numbers that do not fit and unreadable files come
 * out as a RunTimeFailure. The order of lines matters, because some keys keep an earlier value and
 * others take the last one.
 */
#include "config/door_config.h"

#include <gtest/gtest.h>

#include "platform/failures.h"
#include "support/fakes.h"
#include "support/program_run.h"

namespace brelon::config {
namespace {

using testing::MemoryFileSystem;

// Leading blanks are skipped and reading stops at the first character that cannot continue the
// number; with no digits the value is 0. "12.34.5" ends at the second point, "&19" is octal and
// ends at the 9, and "1E3" gives 1 because exponents are not read. "&h3f8" is 3*256 + 15*16 + 8 =
// 1016.
TEST(ReadNumber, ReadsTheNumberATextBeginsWith) {
    struct Case {
        std::string_view text;
        double value;
    };
    const Case cases[] = {
        {"2400.5", 2400.5},  {"2401.5", 2401.5}, {"&h3f8", 1016}, {"&H3F8", 1016},
        {"&O17", 15},        {"&17", 15},        {"-5", -5},      {"+7", 7},
        {"  \t\n42abc", 42}, {"COM", 0},         {"", 0},         {"-", 0},
        {".5", 0.5},         {"12.34.5", 12.34}, {"&H", 0},       {"&19", 1},
        {"1E3", 1},          {" 3 4", 3},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(read_number(c.text), c.value) << "text: '" << c.text << "'";
    }
}

// A half goes to the even neighbour, so 2400.5 and 2401.5 end up two apart, at 2400 and 2402.
TEST(ReadNumber, RoundsHalvesToEvenAndRejectsWhatDoesNotFit) {
    EXPECT_EQ(to_int32(read_number("2400.5")), 2400);
    EXPECT_EQ(to_int32(read_number("2401.5")), 2402);
    EXPECT_EQ(to_int16(read_number("-2.5")), -2);
    EXPECT_EQ(to_int16(read_number("32767")), 32767);
    EXPECT_EQ(to_int16(read_number("-32768")), -32768);
    EXPECT_EQ(to_int32(read_number("70000")), 70000);
    // The range applies after rounding: 32767.5 becomes 32768, one more than 16 bits hold. &H10000
    // is 65536 and is refused as well, not wrapped to 0.
    for (std::string_view too_big : {"70000", "32767.5", "-32769", "&H10000"}) {
        try {
            to_int16(read_number(too_big));
            ADD_FAILURE() << too_big << " fitted a 16-bit field";
        } catch (const platform::RunTimeFailure& failure) {
            EXPECT_EQ(failure.number(), platform::failure::overflow) << too_big;
        }
    }
    EXPECT_THROW(to_int32(read_number("99999999999999999999999999999")), platform::RunTimeFailure);
}

// A RunTimeFailure from the reader passes through to the caller, which the overflow tests rely on.
// Callers that leave result null get the fields even when the verdict is bad.
DoorConfig config_of(const std::vector<std::string>& lines, ConfigResult* result = nullptr) {
    MemoryFileSystem files;
    files.add("BRELON.CFG", testing::dos_text(lines, true));
    DoorConfig config;
    ConfigResult r = read_door_config(files, config);
    if (result != nullptr) {
        *result = r;
    }
    return config;
}

// Enough for the station's line but not for a good verdict, which also needs CTSCHECK= or
// FOSSIL=Y, as Validation shows.
const std::vector<std::string> required = {"WXPORT=1", "WXBAUD=2400", "WXCOM=8N1"};

// The required lines go in front, so whatever a case adds is read after them.
std::vector<std::string> with_required(std::vector<std::string> lines) {
    lines.insert(lines.begin(), required.begin(), required.end());
    return lines;
}

// CTSCHECK=NO gives 1, YES or ON gives 2, and 0 means that nothing usable was said. A later YES
// does not undo a NO, but FOSSIL=Y forces 2 whether it comes before or after the CTSCHECK line.
TEST(DoorConfig, FlowControlLines) {
    struct Case {
        std::vector<std::string> lines;
        int cts_mode;
        bool door_fossil;
    };
    const Case cases[] = {
        {{"CTSCHECK=NO"}, 1, false},
        {{"CTSCHECK=YES"}, 2, false},
        {{"ctscheck=on"}, 2, false},
        {{"CTSCHECK=N"}, 0, false},  // one character after the key is too short
        {{"CTSCHECK=NO", "CTSCHECK=YES"}, 1, false},
        {{"CTSCHECK=NO", "FOSSIL=Y"}, 2, true},
        {{"FOSSIL=Y", "CTSCHECK=NO"}, 2, true},
        {{"FOSSIL=YES", "FOSSIL=NO"}, 2, true},  // once true, stays true
        {{"FOSSIL=N"}, 0, false},
        {{" CTSCHECK=NO"}, 0, false},  // a key preceded by a blank is no key
    };
    for (const Case& c : cases) {
        DoorConfig config = config_of(with_required(c.lines));
        EXPECT_EQ(config.cts_mode, c.cts_mode) << c.lines.front();
        EXPECT_EQ(config.door_fossil, c.door_fossil) << c.lines.front();
    }
}

// In WXCOM, N gives parity 0, O gives 1 and E gives 2. N wins over E in "8EN1", and "X", with
// nothing recognisable, yields 8 data bits, parity 1 and 1 stop bit. For WXPORT and WXFOSSIL the
// last line counts, so WXFOSSIL=N takes back an earlier Y, unlike the door's own FOSSIL key.
TEST(DoorConfig, StationLines) {
    struct Case {
        std::vector<std::string> lines;
        station::PortSettings expected;
    };
    // port, irq, data bits, parity, stop bits, baud, handshake, fossil
    const Case cases[] = {
        {{"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600"}, {2, 0, 8, 0, 1, 9600, 0, 0}},
        {{"wxport=2", "wxcom=7e1", "wxbaud=2400.5"}, {2, 0, 7, 2, 1, 2400, 0, 0}},
        {{"WXPORT=&h3f8", "WXCOM=8O2", "WXBAUD=2401.5", "WXIRQ=5"}, {1016, 5, 8, 1, 2, 2402, 0, 0}},
        {{"WXPORT=1", "WXCOM=7N1", "WXBAUD=1200"}, {1, 0, 7, 0, 1, 1200, 0, 0}},
        {{"WXPORT=1", "WXCOM=X", "WXBAUD=1200"}, {1, 0, 8, 1, 1, 1200, 0, 0}},
        {{"WXPORT=1", "WXCOM=8EN1", "WXBAUD=1200"}, {1, 0, 8, 0, 1, 1200, 0, 0}},
        {{"WXPORT=1", "WXCOM=8N1", "WXBAUD=1200", "WXHANDSHAKE=SOFT", "WXHANDSHAKE=HARD"},
         {1, 0, 8, 0, 1, 1200, 3, 0}},
        {{"WXPORT=1", "WXCOM=8N1", "WXBAUD=1200", "WXHANDSHAKE=soft", "WXFOSSIL=Y"},
         {1, 0, 8, 0, 1, 1200, 1, 1}},
        {{"WXPORT=1", "WXPORT=3", "WXCOM=8N1", "WXBAUD=1200", "WXFOSSIL=Y", "WXFOSSIL=N"},
         {3, 0, 8, 0, 1, 1200, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.lines;
        // Without a flow control line the verdict would be bad whatever the station lines say.
        lines.push_back("CTSCHECK=NO");
        ConfigResult result;
        DoorConfig config = config_of(lines, &result);
        EXPECT_EQ(result, ConfigResult::good) << c.lines[0];
        EXPECT_EQ(config.station_port, c.expected) << c.lines[0] << " " << c.lines[1];
    }
}

// The key may be in either case and a later line for the same header replaces the earlier one.
// Only the outer blanks go; the one inside "Hello There" stays.
TEST(DoorConfig, HeadersKeepTheirCaseWithoutSurroundingBlanks) {
    DoorConfig config = config_of(with_required(
        {"CTSCHECK=NO", "HEADER1=   Hello There  ", "header2=XY", "HEADER3=X", "HEADER2=Zz"}));
    EXPECT_EQ(config.headers[0], "Hello There");
    EXPECT_EQ(config.headers[1], "Zz");
    EXPECT_EQ(config.headers[2], "");  // HEADER3=X is too short to count
}

// An empty value leaves the default, but a written 0 counts: IDLETIME= keeps 300 while IDLETIME=0
// gives 0. Numbers may be hexadecimal here too, &h3C being 3*16 + 12 = 60.
TEST(DoorConfig, ReadingsStoreAgeAndIdleTime) {
    struct Case {
        std::vector<std::string> lines;
        std::string store;
        int32_t age;
        int16_t idle;
    };
    const Case cases[] = {
        {{}, "", 0, 300},  // without the keys: always ask the station, 300 s idle
        {{"READINGS=  /var/lib/brelon/Readings.json  ", "READINGSAGE=60", "IDLETIME=120"},
         "/var/lib/brelon/Readings.json",
         60,
         120},
        {{"readings=mqtt://Broker:1884/wx/Station", "readingsage=&h3C"},
         "mqtt://Broker:1884/wx/Station",
         60,
         300},
        {{"READINGS=", "READINGSAGE=", "IDLETIME="}, "", 0, 300},  // nothing after the key
        {{"IDLETIME=0"}, "", 0, 0},
        {{" READINGS=x.json"}, "", 0, 300},  // a key preceded by a blank is no key
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = with_required(c.lines);
        lines.push_back("CTSCHECK=NO");
        DoorConfig config = config_of(lines);
        EXPECT_EQ(config.readings_store, c.store) << lines.back();
        EXPECT_EQ(config.readings_age_seconds, c.age) << c.store;
        EXPECT_EQ(config.idle_seconds, c.idle) << c.store;
    }
    // 40000 is above 32767, the most a 16-bit field holds, so the whole reading fails instead of
    // falling back to 300.
    EXPECT_THROW(config_of(with_required({"CTSCHECK=NO", "IDLETIME=40000"})),
                 platform::RunTimeFailure);
}

// The whole trimmed value must match, so "metric; for the callers" is not taken as metric. A line
// with a value sets both fields: a later unknown word drops the units set before, and a later good
// one clears the text that was kept.
TEST(DoorConfig, UnitsAreUsOrMetricAndAnythingElseIsUnsetAndKept) {
    using readings::UnitSystem;
    struct Case {
        std::vector<std::string> lines;
        UnitSystem units;
        std::string not_understood;
    };
    const Case cases[] = {
        {{}, UnitSystem::as_sent, ""},
        {{"UNITS=metric"}, UnitSystem::metric, ""},
        {{"units=  US  "}, UnitSystem::us, ""},
        {{"UNITS=Metric"}, UnitSystem::metric, ""},
        {{"UNITS=imperial"}, UnitSystem::as_sent, "imperial"},
        {{"UNITS=metric; for the callers"}, UnitSystem::as_sent, "metric; for the callers"},
        {{"UNITS=", "UNITS=   "}, UnitSystem::as_sent, ""},  // no value
        {{" UNITS=metric"}, UnitSystem::as_sent, ""},        // no key
        // The last line counts.
        {{"UNITS=metric", "UNITS=Celsius"}, UnitSystem::as_sent, "Celsius"},
        {{"UNITS=Celsius", "UNITS=us"}, UnitSystem::us, ""},
    };
    for (const Case& c : cases) {
        const DoorConfig config = config_of(with_required(c.lines));
        const std::string first = c.lines.empty() ? "no UNITS=" : c.lines.front();
        EXPECT_EQ(config.units, c.units) << first;
        EXPECT_EQ(config.units_not_understood, c.not_understood) << first;
    }
}

// Good needs a port, a baud rate other than 0, a WXCOM value and a flow control choice. FOSSIL=N
// is no such choice, and WXCOM= with nothing behind it counts as absent.
TEST(DoorConfig, Validation) {
    struct Case {
        std::vector<std::string> lines;
        ConfigResult result;
    };
    const Case cases[] = {
        {{"WXPORT=1", "WXBAUD=2400", "WXCOM=8N1", "CTSCHECK=NO"}, ConfigResult::good},
        {{"WXPORT=1", "WXBAUD=2400", "WXCOM=8N1", "FOSSIL=Y"}, ConfigResult::good},
        {{"WXPORT=1", "WXBAUD=2400", "WXCOM=8N1"}, ConfigResult::bad},
        {{"WXPORT=1", "WXBAUD=2400", "WXCOM=8N1", "FOSSIL=N"}, ConfigResult::bad},
        {{" WXPORT=2", "WXBAUD=2400", "WXCOM=8N1", "CTSCHECK=NO"}, ConfigResult::bad},
        {{"WXPORT=1", "WXBAUD=0", "WXCOM=8N1", "CTSCHECK=NO"}, ConfigResult::bad},
        {{"WXPORT=1", "WXBAUD=2400", "CTSCHECK=NO"}, ConfigResult::bad},
        {{"WXPORT=1", "WXBAUD=2400", "WXCOM=", "CTSCHECK=NO"}, ConfigResult::bad},
        {{}, ConfigResult::bad},
    };
    for (const Case& c : cases) {
        ConfigResult result;
        config_of(c.lines, &result);
        EXPECT_EQ(result, c.result) << (c.lines.empty() ? "(empty file)" : c.lines[0]);
    }
    // An absent file is an ordinary result and not an exception, unlike a directory of that name.
    MemoryFileSystem none;
    DoorConfig config;
    EXPECT_EQ(read_door_config(none, config), ConfigResult::not_found);
}

TEST(DoorConfig, LineEndsOfEveryKindAndCtrlZ) {
    MemoryFileSystem files;
    // The number behind the Ctrl-Z would overflow if it were read, so a good result proves that
    // reading stops there. The escape \x1a ends only because W is no hexadecimal digit; a key
    // starting with A to F in its place would be swallowed into it.
    files.add("brelon.cfg", "WXPORT=1\rWXBAUD=2400\nWXCOM=8N1\r\nCTSCHECK=NO\x1aWXPORT=70000\r\n");
    DoorConfig config;
    EXPECT_EQ(read_door_config(files, config), ConfigResult::good);
    EXPECT_EQ(config.station_port.port, 1);
}

TEST(DoorConfig, FailuresOfTheFileAndItsNumbers) {
    MemoryFileSystem files;
    files.add_directory("BRELON.CFG");
    DoorConfig config;
    try {
        read_door_config(files, config);
        ADD_FAILURE() << "a directory was read as a file";
    } catch (const platform::RunTimeFailure& failure) {
        EXPECT_EQ(failure.number(), platform::failure::path_file_access_error);
    }
    // 70000 and -40000 lie outside 16 bits and 3000000000 is above 2147483647, the 32-bit limit.
    // Each line stands alone in its file, so the overflow is raised before the other missing keys
    // could make the result bad.
    for (std::string_view line : {"WXPORT=70000", "WXIRQ=-40000", "WXBAUD=3000000000"}) {
        try {
            config_of({std::string(line)});
            ADD_FAILURE() << line << " did not overflow";
        } catch (const platform::RunTimeFailure& failure) {
            EXPECT_EQ(failure.number(), platform::failure::overflow) << line;
        }
    }
}

}  // namespace
}  // namespace brelon::config
