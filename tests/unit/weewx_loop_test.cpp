// weewx's loop messages read in each of its unit systems, with values as texts or numbers; the
// names are matched by base and unit, and what cannot be read is skipped with its reason.
#include "bridge/weewx_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brelon::bridge {
namespace {

using ::testing::UnorderedElementsAreArray;

// Text that is not valid JSON makes the library throw here, before the bridge's code is reached,
// so the cases below must be well-formed JSON even where their values are bad.
ParsedMessage parse(const std::string& text) {
    return parse_weewx_message(nlohmann::json::parse(text));
}

// One loop message and what it says, in the bridge's units, in each of weewx's unit systems.
struct UnitSystemCase {
    const char* name;
    std::string message;
};

// Temperatures are in Celsius, pressure in millibars, wind in metres a second, rain in millimetres
// and rain rate in millimetres an hour. Only the two wind entries carry a direction.
const std::vector<Measurement> the_weather = {
    {Quantity::outdoor_temperature, -5, std::nullopt},
    {Quantity::outdoor_humidity, 81, std::nullopt},
    {Quantity::indoor_temperature, 20, std::nullopt},
    {Quantity::indoor_humidity, 40, std::nullopt},
    {Quantity::pressure, 1016, std::nullopt},
    {Quantity::wind_average, 4.4704, 270.0},
    {Quantity::wind_gust, 8.9408, 292.5},
    {Quantity::rain, 0.254, std::nullopt},
    {Quantity::rain_rate, 2.54, std::nullopt},
};

// The three messages describe the same weather. An outdoor 23 F is (23 - 32) * 5 / 9 = -5 C, 10
// mph and 16.09344 km/h are both 4.4704 m/s, and 0.01 inch and 0.0254 cm are both 0.254 mm. The
// first two give their values as texts, the last as numbers. A change to the_weather has to be
// made in each of them.
const UnitSystemCase unit_systems[] = {
    {"US",
     R"({"dateTime": "1798189200.0", "usUnits": "1.0", "outTemp_F": "23.0",
         "outHumidity": "81.0", "inTemp_F": "68.0", "inHumidity": "40.0",
         "barometer_inHg": "30.00246", "windSpeed_mph": "10.0", "windDir": "270.0",
         "windGust_mph": "20.0", "windGustDir": "292.5", "rain_in": "0.01",
         "rainRate_inch_per_hour": "0.1", "dayRain_in": "0.5"})"},
    {"METRIC",
     R"({"dateTime": "1798189200.0", "usUnits": "16.0", "outTemp_C": "-5.0",
         "outHumidity": "81.0", "inTemp_C": "20.0", "inHumidity": "40.0",
         "barometer_mbar": "1016.0", "windSpeed_kph": "16.09344", "windDir": "270.0",
         "windGust_kph": "32.18688", "windGustDir": "292.5", "rain_cm": "0.0254",
         "rainRate_cm_per_hour": "0.254", "dayRain_cm": "1.27"})"},
    {"METRICWX",
     R"({"dateTime": 1798189200, "usUnits": 17, "outTemp_C": -5, "outHumidity": 81,
         "inTemp_C": 20, "inHumidity": 40, "barometer_mbar": 1016, "windSpeed_mps": 4.4704,
         "windDir": 270, "windGust_mps": 8.9408, "windGustDir": 292.5, "rain_mm": 0.254,
         "rainRate_mm_per_hour": 2.54, "dayRain_mm": 12.7})"},
};

// Values equal to the conversions' last digits.
MATCHER_P(MeasuresLike, expected, "") {
    // Only the value gets a tolerance, since it may come out of a conversion; directions are in
    // degrees in each system and must match exactly.
    return arg.quantity == expected.quantity && std::abs(arg.value - expected.value) < 1e-3 &&
           arg.direction_deg == expected.direction_deg;
}

TEST(WeewxLoop, ReadsEachUnitSystem) {
    std::vector<::testing::Matcher<Measurement>> expected;
    for (const Measurement& measurement : the_weather) {
        expected.push_back(MeasuresLike(measurement));
    }
    for (const UnitSystemCase& c : unit_systems) {
        const auto parsed = parse(c.message);
        // The checks below read through the event, so a message without one must end the test
        // here.
        ASSERT_TRUE(parsed.event) << c.name;
        EXPECT_TRUE(parsed.skips.empty()) << c.name;
        EXPECT_EQ(parsed.event->sensor, "weewx");
        EXPECT_TRUE(parsed.event->places_its_readings);
        EXPECT_EQ(parsed.event->time.time_since_epoch().count(), 1798189200) << c.name;
        // The interval's rain is there, so the day's total is not used as well.
        EXPECT_FALSE(parsed.event->rain_total_mm) << c.name;
        // The order of the measurements is free, but each expected one must be matched by a
        // different reading and none may be left over.
        EXPECT_THAT(parsed.event->measurements, UnorderedElementsAreArray(expected)) << c.name;
    }
}

TEST(WeewxLoop, TheDaysRainIsARunningTotalWhenThereIsNoIntervalRain) {
    const auto parsed = parse(R"({"dateTime": "1798189200", "dayRain_cm": "1.5"})");
    // 1.5 cm is 15 mm. It is kept apart from the measurements because a running total is not the
    // rain of one interval.
    EXPECT_EQ(parsed.event->rain_total_mm, 15.0);
    EXPECT_TRUE(parsed.event->measurements.empty());
}

TEST(WeewxLoop, AGustWithoutItsOwnDirectionHasTheWinds) {
    const auto parsed =
        parse(R"({"dateTime": "1798189200", "windGust_mps": "5", "windDir": "180"})");
    // The single measurement also shows that a wind direction without a wind speed does not become
    // a reading of its own.
    EXPECT_EQ(parsed.event->measurements,
              (std::vector<Measurement>{{Quantity::wind_gust, 5, 180.0}}));
}

TEST(WeewxLoop, FieldsThatCannotBeReadAreSkippedWithTheirReason) {
    struct Case {
        std::string field;
        std::optional<SkipReason> reason;  // nullopt: a field the bridge does not use
    };
    // A known base name with a missing or unfamiliar unit is a unit error, and a good name with a
    // bad value is a number error. A number must fill the whole text, so 20.5x fails, and nan is
    // refused although common parsers accept it. outTempBatteryStatus begins like outTemp yet is
    // not used, so names must not be matched by their beginning alone.
    const Case cases[] = {
        {R"("outTemp_K": "290")", SkipReason::unit_unknown},
        {R"("outTemp": "20")", SkipReason::unit_unknown},  // no unit label
        {R"("windSpeed_furlong": "1")", SkipReason::unit_unknown},
        {R"("outHumidity_percent": "50")", SkipReason::unit_unknown},
        {R"("outTemp_C": "warm")", SkipReason::not_a_number},
        {R"("outTemp_C": "20.5x")", SkipReason::not_a_number},
        {R"("outTemp_C": "")", SkipReason::not_a_number},
        {R"("outTemp_C": "nan")", SkipReason::not_a_number},
        {R"("outTemp_C": null)", SkipReason::not_a_number},
        {R"("windDir": [1])", SkipReason::not_a_number},
        {R"("radiation_Wpm2": "300")", std::nullopt},
        {R"("outTempBatteryStatus": "0")", std::nullopt},
    };
    for (const Case& c : cases) {
        // The time is good in each message, so a skip found below can only come from the field
        // under test.
        const auto parsed = parse(R"({"dateTime": "1798189200", )" + c.field + "}");
        ASSERT_TRUE(parsed.event) << c.field;
        EXPECT_TRUE(parsed.event->measurements.empty()) << c.field;
        if (c.reason) {
            ASSERT_EQ(parsed.skips.size(), 1u) << c.field;
            EXPECT_EQ(parsed.skips[0].reason, *c.reason) << c.field;
        } else {
            EXPECT_TRUE(parsed.skips.empty()) << c.field;
        }
    }
}

TEST(WeewxLoop, AnUnreadableDateTimeSkipsTheMessage) {
    // These are pieces of JSON, not plain texts: the inner quotes make three of them strings,
    // while null goes in bare.
    for (const char* date_time : {R"("today")", R"("-1")", "null", R"("")"}) {
        const auto parsed =
            parse(std::string(R"({"outTemp_C": "1", "dateTime": )") + date_time + "}");
        EXPECT_FALSE(parsed.event) << date_time;
        // One skip stands for the whole message; the readable temperature beside the bad time adds
        // none.
        ASSERT_EQ(parsed.skips.size(), 1u);
        EXPECT_EQ(parsed.skips[0].reason, SkipReason::time_unreadable);
    }
}

}  // namespace
}  // namespace brelon::bridge
