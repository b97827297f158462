// The station's answers from the history: each command's reply text from readings taken at
// chosen times on a set clock, in US units and the station's forms; no data where a reading is
// stale, a change or extreme has nothing to go on, or a value does not fit its form.
#include "bridge/station_answers.h"

#include <gtest/gtest.h>

#include <memory>

#include "readings/reply_forms.h"
#include "report/report.h"
#include "station/query.h"
#include "support/program_run.h"
#include "support/recording_output.h"
#include "support/wall_clock.h"

namespace brelon::bridge {
namespace {

using namespace std::chrono_literals;
using Q = Quantity;

// Local time is four hours behind UTC, so that local and UTC midnight differ.
constexpr std::chrono::minutes offset = -4h;

// Takes a day of July 2026 and a time at the bridge's own offset. The evening rain at local(13,
// 21, 0, 0) is therefore 01:00 UTC on the 14th, past UTC midnight but still on the local day
// before.
Seconds local(int day, int hour, int minute, int second) {
    return testing::local_moment(2026, 7, day, hour, minute, second, offset);
}

// Freshness, the one-hour and 24-hour comparisons and the local day are all reckoned from this
// moment. The expected replies depend on it to the second: a reading may date back to 13:30:02 and
// still count as current.
const Seconds now = local(14, 13, 45, 2);

// The time comes before the value here, while Reading wants the value and direction before the
// time. Bridge's constructor does the reordering.
struct Taken {
    Quantity quantity;
    Seconds time;
    // Metric, as the history takes it: Celsius, percent, hectopascals, metres per second or
    // millimetres. The replies are in US units, so 31.1 becomes 88 F, 1015.6 becomes 29.99 inHg,
    // 3.6 becomes 8 mph and 0.254 becomes 0.01 inch.
    double value;
    // Degrees, given for wind only. A wind reading that leaves it out is a case of its own: its
    // reply is no data even though the speed is known.
    std::optional<double> direction = std::nullopt;
};

// A summer afternoon: every quantity's readings since the day before.
const Taken afternoon[] = {
    // 24 hours ago 86 F; yesterday evening the coldest, but before local midnight.
    {Q::outdoor_temperature, local(13, 13, 45, 0), 30.0},
    {Q::outdoor_temperature, local(13, 23, 50, 0), 15.0},
    {Q::outdoor_temperature, local(14, 5, 51, 20), 20.0},
    {Q::outdoor_temperature, local(14, 12, 45, 30), 32.0},
    {Q::outdoor_temperature, local(14, 13, 2, 45), 32.8},
    {Q::outdoor_temperature, local(14, 13, 44, 30), 31.1},
    {Q::indoor_temperature, local(13, 14, 0, 0), 23.0},
    {Q::indoor_temperature, local(14, 4, 15, 0), 21.7},
    {Q::indoor_temperature, local(14, 12, 30, 0), 24.4},
    {Q::indoor_temperature, local(14, 13, 40, 0), 23.3},
    {Q::outdoor_humidity, local(13, 13, 30, 0), 48.0},
    {Q::outdoor_humidity, local(14, 5, 40, 11), 78.4},
    {Q::outdoor_humidity, local(14, 12, 41, 0), 57.0},
    {Q::outdoor_humidity, local(14, 13, 21, 8), 44.0},
    {Q::outdoor_humidity, local(14, 13, 44, 0), 45.2},
    {Q::indoor_humidity, local(13, 13, 44, 0), 38.0},
    {Q::indoor_humidity, local(14, 13, 44, 0), 38.0},
    // 30.03 inHg a day ago, 30.12 this morning, 29.99 now.
    {Q::pressure, local(13, 13, 40, 0), 1016.9},
    {Q::pressure, local(14, 6, 12, 40), 1020.0},
    {Q::pressure, local(14, 12, 44, 0), 1016.0},
    {Q::pressure, local(14, 13, 44, 30), 1015.6},
    {Q::wind_average, local(13, 13, 50, 0), 2.0, 180.0},
    {Q::wind_average, local(14, 3, 5, 0), 0.0, 90.0},
    {Q::wind_average, local(14, 12, 10, 33), 9.4, 270.4},
    {Q::wind_average, local(14, 13, 44, 30), 3.6, 224.5},
    {Q::wind_gust, local(13, 13, 50, 0), 2.5, 180.0},
    {Q::wind_gust, local(14, 3, 40, 0), 0.9, 180.0},
    {Q::wind_gust, local(14, 12, 12, 7), 14.3, 265.0},
    {Q::wind_gust, local(14, 13, 44, 30), 6.3, 359.6},
    // 5 mm last evening (after UTC midnight, before local midnight), 2.794 mm today.
    {Q::rain, local(13, 13, 40, 0), 0.0},
    {Q::rain, local(13, 21, 0, 0), 5.0},
    {Q::rain, local(14, 1, 0, 0), 2.54},
    {Q::rain, local(14, 13, 40, 0), 0.254},
    {Q::rain_rate, local(14, 13, 40, 0), 1.27},
};

// The order of the members matters. They are destroyed from last to first, so the answers go
// before the history they were built on, and both go before the log, the clock and the directory
// that holds the database file.
struct Bridge {
    testing::TempDir dir;
    testing::SetWallClock clock{now, offset};
    platform::MemoryLog log;
    std::unique_ptr<History> history;
    std::unique_ptr<StationAnswers> answers;

    // start() has to come first, because history is a null pointer until then. Without an argument
    // the history stays empty, which gives the tests a bridge that has no data for any reading.
    explicit Bridge(std::span<const Taken> taken = {}) {
        start();
        for (const Taken& t : taken) {
            history->record(Reading{t.quantity, t.value, t.direction, t.time, "Test/1"});
        }
    }
    // Also serves as a restart on the same file. The answers are dropped before the history they
    // refer to, and the old history is dropped before the new one is made; a plain assignment
    // would build the second while the first still had the file open. On the first call both
    // resets do nothing.
    void start() {
        answers.reset();
        history.reset();
        history = std::make_unique<History>(
            HistoryOptions{(dir.path() / "history.sqlite").string(), 400, std::nullopt}, clock,
            log);
        answers = std::make_unique<StationAnswers>(*history, clock, log);
    }
    std::string answer(std::string_view command) const { return answers->answer(command); }
};

struct Expected {
    std::string_view command;
    std::string_view reply;
};

// The door's 44 commands on the afternoon above.
const Expected afternoon_replies[] = {
    {"ATRT", "13:45:02"},
    {"ATEC", "OK"},
    {"ATLC", "OK"},
    {"ATVD/", "OK"},
    {"ATVT:", "OK"},
    {"ATRD", "26/07/14"},
    {"ATRA", "N"},
    {"ATRB", "B2999"},
    {"ATRBH", "BH3012 07/14 06:12:40"},
    {"ATRBL", "BL2999 07/14 13:44:30"},
    {"ATRBR", "BR-004"},
    {"ATRBr", "Br-001"},
    {"ATRHO", "H045"},
    {"ATRHOH", "HH078 07/14 05:40:11"},
    {"ATRHOL", "HL044 07/14 13:21:08"},
    {"ATRHOR", "HR-03"},
    {"ATRHOr", "Hr-12"},
    {"ATRHI", "H038"},
    {"ATRHIH", "HH038 07/14 13:44:00"},
    {"ATRHIL", "HL038 07/14 13:44:00"},
    {"ATRHIR", "HR+00"},
    {"ATRHIr", "Hr-32768"},
    {"ATRR", "R0011"},
    {"ATRRR", "RR0001"},
    {"ATRRI", "RI0005"},
    {"ATRTO", "T088"},
    {"ATRTOH", "TH+091 07/14 13:02:45"},
    {"ATRTOL", "TL+068 07/14 05:51:20"},
    {"ATRTOR", "TR+002"},
    {"ATRTOr", "Tr-002"},
    {"ATRTI", "T074"},
    {"ATRTIH", "TH+076 07/14 12:30:00"},
    {"ATRTIL", "TL+071 07/14 04:15:00"},
    {"ATRTIR", "TR+001"},
    {"ATRTIr", "Tr-32768"},
    {"ATRWA", "W008 225"},
    {"ATRWAH", "W021 270 07/14 12:10:33"},
    {"ATRWAL", "W000 000 07/14 03:05:00"},
    {"ATRWCA", "WC088"},
    {"ATRWCG", "WC088"},
    {"ATRWG", "W014 000"},
    {"ATRWGH", "W032 265 07/14 12:12:07"},
    {"ATRWGL", "W002 180 07/14 03:40:00"},
};

// The table's values trace back to the readings. ATRBR is 29.99 - 30.03 = -0.04, written BR-004.
// ATRR adds 2.54 and 0.254 mm to get 0.11 inch and leaves out the 5 mm of last evening. ATRTOL
// passes over yesterday's 15.0 C for today's 20.0 C, 68 F. A gust from 359.6 degrees rounds to 360
// and is written 000. ATRTIr has no data because 12:30:00 is 15 minutes away from an hour ago, and
// the limit is 5.
TEST(StationAnswers, EveryCommandOfTheQueryIsAnsweredInTheStationsForm) {
    Bridge bridge(afternoon);
    for (const Expected& expected : afternoon_replies) {
        EXPECT_EQ(bridge.answer(expected.command), expected.reply) << expected.command;
    }
    // Unknown commands are also answered OK, so the replies alone would not show that ATEC or
    // ATVT: is recognised. The empty log does, since the fallback writes a line there.
    EXPECT_EQ(bridge.log.text(), "");
}

// The clock moves on first, so ATRT now gives 13:50:02 and the fixed table no longer applies; the
// replies are compared with those taken just before the restart. The 13:40 readings are then 10
// minutes 2 seconds old, still inside the 15-minute limit.
TEST(StationAnswers, ARestartAnswersAsBefore) {
    Bridge bridge(afternoon);
    bridge.clock.advance(5min);
    std::vector<std::string> before;
    for (const Expected& expected : afternoon_replies) {
        before.push_back(bridge.answer(expected.command));
    }
    // Both objects are made anew, so whatever the second round of answers knows about the readings
    // has to come from the file.
    bridge.start();
    for (std::size_t i = 0; i < std::size(afternoon_replies); ++i) {
        EXPECT_EQ(bridge.answer(afternoon_replies[i].command), before[i])
            << afternoon_replies[i].command;
    }
}

// One rule in one small history. The times are written relative to now or midnight, so that each
// limit can be met exactly and then missed by a second or a minute.
struct Case {
    const char* what;
    std::vector<Taken> taken;
    std::string_view command;
    // The number -32768 after the reply's letters stands for no data, whatever the cause: a stale
    // reading, nothing to compare with, or a value too wide for the form, such as -80 C, which is
    // -112 F where the form stops at -99.
    std::string_view reply;
};

// The start of the local day, 04:00 UTC. Extremes count from here inclusive, and the kept readings
// must begin no later than 15 minutes after it for the day to have a high or low.
const Seconds midnight = local(14, 0, 0, 0);

// Small histories that each show one rule: freshness, what a change or an extreme needs, the
// form's range, rounding, the wind's direction and chill, the rain rate.
const Case cases[] = {
    {"fresh at the stale time", {{Q::outdoor_temperature, now - 15min, 20.0}}, "ATRTO", "T068"},
    {"stale a second later",
     {{Q::outdoor_temperature, now - 15min - 1s, 20.0}},
     "ATRTO",
     "T-32768"},
    {"a stale quantity has no extremes either",
     {{Q::outdoor_temperature, midnight - 1h, 20.0}, {Q::outdoor_temperature, now - 16min, 21.0}},
     "ATRTOH",
     "TH-32768"},
    {"a reading ahead of the clock is the latest",
     {{Q::outdoor_humidity, now + 2min, 50.0}},
     "ATRHO",
     "H050"},
    {"no reading at all", {}, "ATRB", "B-32768"},
    {"the kept readings start too long after midnight",
     {{Q::outdoor_temperature, midnight + 16min, 20.0}, {Q::outdoor_temperature, now, 21.0}},
     "ATRTOH",
     "TH-32768"},
    {"they start near enough to midnight",
     {{Q::outdoor_temperature, midnight + 15min, 25.0}, {Q::outdoor_temperature, now, 21.0}},
     "ATRTOH",
     "TH+077 07/14 00:15:00"},
    {"a low at local midnight itself counts",
     {{Q::outdoor_temperature, midnight - 1s, 10.0},
      {Q::outdoor_temperature, midnight, 12.0},
      {Q::outdoor_temperature, now, 21.0}},
     "ATRTOL",
     "TL+054 07/14 00:00:00"},
    {"nothing within 30 minutes of 24 hours ago",
     {{Q::outdoor_temperature, now - 24h - 31min, 20.0}, {Q::outdoor_temperature, now, 21.0}},
     "ATRTOR",
     "TR-32768"},
    {"the nearest of two within 30 minutes",
     {{Q::outdoor_temperature, now - 24h - 29min, 10.0},
      {Q::outdoor_temperature, now - 24h + 20min, 20.0},
      {Q::outdoor_temperature, now, 21.0}},
     "ATRTOR",
     "TR+002"},
    {"nothing within 5 minutes of an hour ago",
     {{Q::outdoor_temperature, now - 1h - 6min, 20.0}, {Q::outdoor_temperature, now, 21.0}},
     "ATRTOr",
     "Tr-32768"},
    {"a falling pressure",
     {{Q::pressure, now - 1h, 1016.0}, {Q::pressure, now, 1012.6}},
     "ATRBr",
     "Br-010"},
    {"too cold for the form", {{Q::outdoor_temperature, now, -80.0}}, "ATRTO", "T-32768"},
    {"the coldest the form holds", {{Q::outdoor_temperature, now, -72.7}}, "ATRTO", "T-99"},
    {"a change the door could not show",
     {{Q::outdoor_temperature, now - 24h, -30.0}, {Q::outdoor_temperature, now, 26.0}},
     "ATRTOR",
     "TR-32768"},
    {"72.5 F rounds up", {{Q::outdoor_temperature, now, 22.5}}, "ATRTO", "T073"},
    {"-0.5 F rounds down", {{Q::outdoor_temperature, now, -18.0555556}}, "ATRTO", "T-01"},
    {"-1.5 F rounds down", {{Q::outdoor_temperature, now, -18.6111111}}, "ATRTO", "T-02"},
    {"44.5 percent rounds up", {{Q::outdoor_humidity, now, 44.5}}, "ATRHO", "H045"},
    {"44.49 percent rounds down", {{Q::outdoor_humidity, now, 44.49}}, "ATRHO", "H044"},
    {"a change of -2.5 rounds away from zero",
     {{Q::outdoor_humidity, now - 1h, 50.0}, {Q::outdoor_humidity, now, 47.5}},
     "ATRHOr",
     "Hr-03"},
    {"a wind without a direction", {{Q::wind_average, now, 5.0}}, "ATRWA", "W-32768"},
    {"a calm has no direction", {{Q::wind_average, now, 0.2, 90.0}}, "ATRWA", "W000 000"},
    {"wind chill where it is defined",
     {{Q::outdoor_temperature, now, -10.0}, {Q::wind_average, now, 8.0, 0.0}},
     "ATRWCA",
     "WC-03"},
    {"wind chill at 50 F",
     {{Q::outdoor_temperature, now, 10.0}, {Q::wind_gust, now, 8.0, 0.0}},
     "ATRWCG",
     "WC044"},
    {"above 50 F the chill is the temperature",
     {{Q::outdoor_temperature, now, 10.1}, {Q::wind_gust, now, 8.0, 0.0}},
     "ATRWCG",
     "WC050"},
    {"at 3 mph the chill is the temperature",
     {{Q::outdoor_temperature, now, -10.0}, {Q::wind_average, now, 1.34112, 0.0}},
     "ATRWCA",
     "WC014"},
    {"no chill without a fresh wind",
     {{Q::outdoor_temperature, now, -10.0}, {Q::wind_average, now - 20min, 8.0, 0.0}},
     "ATRWCA",
     "WC-32768"},
    {"the rain rate from the last 10 minutes",
     {{Q::rain, now - 12min, 0.254}, {Q::rain, now - 9min, 0.254}, {Q::rain, now, 0.254}},
     "ATRRI",
     "RI0012"},
    {"a stale sensor rate gives way to the rain",
     {{Q::rain_rate, now - 20min, 10.0}, {Q::rain, now - 12min, 0.0}, {Q::rain, now, 0.254}},
     "ATRRI",
     "RI0006"},
    {"no rain total before the kept rain reaches back to midnight",
     {{Q::rain, midnight + 1h, 2.54}, {Q::rain, now, 0.0}},
     "ATRR",
     "R-32768"},
};

// The door's own query and report on the bridge's answers: its cuts find each value.
TEST(StationAnswers, TheDoorsReportShowsTheReadings) {
    Bridge bridge(afternoon);
    readings::StationReadings kept;
    // Asks in the query's own order and keeps what the door would keep: the date goes through
    // station_date_from, other kept replies are stored whole under their command, and the
    // remaining steps are asked but their replies dropped.
    for (const station::QueryStep& step : station::query_steps) {
        const std::string reply = bridge.answer(step.command);
        if (step.kept == station::Kept::station_date) {
            kept.station_date = station::station_date_from(reply);
        } else if (step.kept == station::Kept::reply) {
            kept.replies[std::string(step.command)] = reply;
        }
    }
    testing::RecordingOutput out;
    std::array<std::string, 3> headers{};
    report::show_weather_report(out, headers, kept);
    const std::vector<std::string> printed = out.texts();
    // Report line n is printed after the title box's four lines and the heading.
    auto at = [&](std::size_t line, std::size_t column, std::size_t width) {
        return line + 4 < printed.size() ? printed[line + 4].substr(column - 1, width) : "";
    };
    // The length of the text also sets how many columns are compared, so its padding spaces are
    // part of the check.
    struct Shown {
        std::size_t line, column;
        std::string text;
    };
    // Each text follows from one reply in the table above: B2999 is shown as 29.99, BR-004 as
    // -0.04, R0011 as 0.11 and TR+002 as +2. A cut one column off would show here as a shifted or
    // clipped number.
    const Shown shown[] = {
        {2, 29, " 88"},
        {2, 67, " 74"},
        {3, 29, " 91"},
        {4, 11, "07/14"},
        {4, 20, "13:02:45"},
        {5, 29, " 68"},
        {7, 29, " +2"},
        {8, 29, " -2"},
        {15, 43, "   8 mph from 225"},
        {15, 62, "SW "},
        {17, 43, "  14"},
        {17, 57, "000"},
        {20, 43, "  21"},
        {21, 48, "07/14 at 12:10:33"},
        {33, 29, " 45"},
        {34, 29, " 78"},
        {38, 29, " -3"},
        {44, 28, "29.99"},
        {44, 63, "  0.11"},
        {45, 28, "30.12"},
        {45, 63, "  0.01"},
        {46, 63, "  0.05"},
        {49, 28, "-0.04"},
    };
    for (const Shown& s : shown) {
        EXPECT_EQ(at(s.line, s.column, s.text.size()), s.text) << "line " << s.line;
    }
}

// Halves round away from zero: 72.5 F gives 73, -0.5 F gives -1 and a change of -2.5 gives -3. The
// rain rate takes the last 10 minutes times six: of three 0.254 mm readings the one 12 minutes old
// is left out, so 0.02 inch becomes 0.12 an hour, RI0012. A change from -30 to 26 C is 101 F, too
// wide for the door to show, so it is no data.
TEST(StationAnswers, NoDataRoundingAndTheRulesOfEachReply) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bridge for each case, with its own directory and database, so that one case's
        // readings cannot serve as another's latest, extreme or comparison.
        Bridge bridge(c.taken);
        EXPECT_EQ(bridge.answer(c.command), c.reply);
    }
}

// The door takes every reply the bridge writes, readings and no data alike, as in its form.
TEST(StationAnswers, EveryReplyHasTheFormTheDoorChecks) {
    // A command for which reply_form returns null has no form to check and passes, so for those
    // this test says nothing about the reply.
    auto in_form = [](std::string_view command, const std::string& reply) {
        const readings::ReplyForm* form = readings::reply_form(command);
        return form == nullptr || readings::has_form(*form, reply);
    };
    Bridge bridge(afternoon);
    for (const Expected& expected : afternoon_replies) {
        EXPECT_TRUE(in_form(expected.command, bridge.answer(expected.command))) << expected.command;
    }
    // With no readings at all, the commands that ask for one have to give their no-data reply, so
    // this loop checks that form across the whole query.
    Bridge empty;
    for (const station::QueryStep& step : station::query_steps) {
        EXPECT_TRUE(in_form(step.command, empty.answer(step.command))) << step.command;
    }
    for (const Case& c : cases) {
        Bridge small(c.taken);
        EXPECT_TRUE(in_form(c.command, small.answer(c.command))) << c.what;
    }
}

// Midnight on this day is 05:00 UTC, by the standard offset. Worked out with the summer offset in
// force at 13:45 it would be 04:00 UTC, which is 23:00 the evening before; the 5.0 C of 23:30
// would then count and the low would be 41 F instead of 46.
TEST(StationAnswers, OnTheDayTheClocksGoForwardTheDayStartsAtItsOwnMidnight) {
    // 02:00 standard time (five hours behind UTC) became 03:00 summer time (four behind).
    constexpr std::chrono::minutes standard = -5h;
    constexpr std::chrono::minutes summer = -4h;
    Bridge bridge;
    // The clock is replaced in place because the history and the answers were already built with
    // it. It starts on standard time, and the next call sets the change at 07:00 UTC, so that
    // moments before and after it have different offsets.
    bridge.clock =
        testing::SetWallClock(testing::local_moment(2026, 3, 8, 13, 45, 2, summer), standard);
    bridge.clock.change_offset(testing::local_moment(2026, 3, 8, 3, 0, 0, summer), summer);
    // The first reading is the trap before midnight, the second the true low of 8.0 C, 46 F. The
    // last one, a minute old, keeps the quantity fresh; without it the low would be no data.
    const Reading readings[] = {
        {Q::outdoor_temperature, 5.0, std::nullopt,
         testing::local_moment(2026, 3, 7, 23, 30, 0, standard), "Test/1"},
        {Q::outdoor_temperature, 8.0, std::nullopt,
         testing::local_moment(2026, 3, 8, 1, 30, 0, standard), "Test/1"},
        {Q::outdoor_temperature, 15.0, std::nullopt, bridge.clock.wall() - 1min, "Test/1"},
    };
    bridge.history->record(readings);
    EXPECT_EQ(bridge.answer("ATRTOL"), "TL+046 03/08 01:30:00");
    // The time of day uses the offset after the change; the standard one would give 12:45:02.
    EXPECT_EQ(bridge.answer("ATRT"), "13:45:02");
}

// ATEC is asked first and the log checked while still empty, which separates a known command
// answered OK from an unknown one that is answered OK and logged. The final comparison is with the
// whole log, so each unknown command must leave exactly one line, in the order asked.
TEST(StationAnswers, OtherCommandsAreAnsweredOkAndLogged) {
    Bridge bridge;
    EXPECT_EQ(bridge.answer("ATEC"), "OK");
    EXPECT_EQ(bridge.log.text(), "");
    EXPECT_EQ(bridge.answer("ATZZ1"), "OK");
    EXPECT_EQ(bridge.answer("atrto"), "OK");  // case counts
    EXPECT_EQ(bridge.log.text(),
              "station: \"ATZZ1\" is no reading; answered OK\n"
              "station: \"atrto\" is no reading; answered OK\n");
}

}  // namespace
}  // namespace brelon::bridge
