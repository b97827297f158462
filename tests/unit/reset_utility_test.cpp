#include "reset/reset_utility.h"

#include <gtest/gtest.h>

#include "door/door_config.h"
#include "platform/failures.h"
#include "support/fakes.h"
#include "support/program_run.h"

namespace brelon::reset {
namespace {

TEST(ParseCommandLine, TheFirstWordWithItsPrefix) {
    struct Case {
        std::string_view line;  // as upper-cased by the reader
        std::string_view sent;
    };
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
    StationSettings s = settings_of({"wxport=2", "WXCOM=7E1", "HEADER1=ignored", "CTSCHECK=NO",
                                     "WXBAUD=1200 COMMAND=RT", "WXBAUD=9600", "COMMAND=RD"},
                                    files);
    EXPECT_EQ(s.station_port, (station::PortSettings{2, 0, 7, 2, 1, 1200, 0, 0}));
    EXPECT_TRUE(s.valid());
    EXPECT_EQ(s.first_command_line, "WXBAUD=1200 COMMAND=RT");
    EXPECT_EQ(s.file->read_line(), "WXBAUD=9600");  // the file stays open for the commands

    testing::MemoryFileSystem more;
    EXPECT_FALSE(
        settings_of({"REM COMMAND=RT", "WXPORT=1", "WXCOM=8N1", "WXBAUD=9600"}, more).valid());
    testing::MemoryFileSystem no_com;
    EXPECT_FALSE(settings_of({"WXPORT=1", "WXBAUD=9600", "COMMAND=RT"}, no_com).valid());
    testing::MemoryFileSystem late_baud;
    EXPECT_FALSE(
        settings_of({"WXPORT=1", "WXCOM=8N1", "COMMAND=RT", "WXBAUD=9600"}, late_baud).valid());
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

TEST(PauseSeconds, CountsTenthsAndAKeyEndsIt) {
    testing::FakePlatform fake;
    pause_seconds(fake.platform, 3);
    EXPECT_NEAR(fake.clock.waited(), 3.0, 0.2);
    testing::FakePlatform keyed;
    keyed.keyboard.press("x");
    pause_seconds(keyed.platform, 3);
    EXPECT_LT(keyed.clock.waited(), 0.2);
    testing::FakePlatform zero;
    pause_seconds(zero.platform, 0);
    EXPECT_EQ(zero.clock.waited(), 0);
}

}  // namespace
}  // namespace brelon::reset
