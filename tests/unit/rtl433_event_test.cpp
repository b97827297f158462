// rtl_433's events read: the sensor's name, both forms of its time, every field under each of
// its units converted to the bridge's, the pressure reduced to sea level, and the fields that
// cannot be read told with their reason.
#include "bridge/rtl433_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "bridge/field_units.h"

namespace brelon::bridge {
namespace {

using namespace std::chrono;

// Local time one hour east of UTC, whatever the machine's zone.
std::optional<Seconds> utc_plus_one(std::tm local) {
    // A tm counts its years from 1900 and its months from 0, while the calendar types take the
    // plain numbers.
    const year_month_day date{year(local.tm_year + 1900), month(local.tm_mon + 1),
                              day(local.tm_mday)};
    // Taking the hour off turns 10:00 local into 09:00 UTC. A value comes back for whatever is
    // passed in, so an empty result in the time tests is the parser's own refusal and not this
    // function's.
    return Seconds(sys_days(date)) + hours(local.tm_hour) + minutes(local.tm_min) +
           seconds(local.tm_sec) - 1h;
}

// A time on the one day that the events below use, so that a test needs to name just the clock
// time.
Seconds utc(int hour, int minute, int second) {
    return Seconds(sys_days(2026y / December / 25)) + hours(hour) + minutes(minute) +
           seconds(second);
}

// Noon differs from the 09:00 that the events carry, so a test can tell an event's own time from
// the one filled in for it.
const Seconds now = utc(12, 0, 0);

// At the default altitude of 0 the pressure comes through unreduced, which lets the unit cases
// expect 1001.7 for 1001.7.
ParsedMessage parse(const std::string& text, double altitude_m = 0) {
    return parse_rtl433_event(nlohmann::json::parse(text), {altitude_m, utc_plus_one}, now);
}

// Gives the first measurement of the quantity. When there is none the test is marked failed and
// goes on with NAN, which is near no expected value.
double value_of(const SensorEvent& event, Quantity quantity) {
    for (const Measurement& measurement : event.measurements) {
        if (measurement.quantity == quantity) {
            return measurement.value;
        }
    }
    ADD_FAILURE() << "no " << quantity_name(quantity) << " in the event";
    return NAN;
}

TEST(Rtl433Event, ReadsEveryFieldInEachUnit) {
    struct Case {
        std::string fields;
        Quantity quantity;
        double expected;
    };
    // The expected values are worked by hand: (14 - 32) * 5 / 9 = -10 degrees, 36 km/h / 3.6 = 10
    // m/s, 10 mi/h * 0.44704 = 4.4704 m/s, 0.1 in * 25.4 = 2.54 mm, and 101.3 kPa * 10 = 1013 hPa.
    const Case cases[] = {
        {R"("temperature_C": 21.5)", Quantity::outdoor_temperature, 21.5},
        {R"("temperature_F": 14)", Quantity::outdoor_temperature, -10},
        {R"("humidity": 63)", Quantity::outdoor_humidity, 63},
        {R"("wind_avg_m_s": 3.5)", Quantity::wind_average, 3.5},
        {R"("wind_avg_km_h": 36)", Quantity::wind_average, 10},
        {R"("wind_avg_mi_h": 10)", Quantity::wind_average, 4.4704},
        {R"("wind_max_km_h": 72)", Quantity::wind_gust, 20},
        {R"("rain_rate_mm_h": 2.5)", Quantity::rain_rate, 2.5},
        {R"("rain_rate_in_h": 0.1)", Quantity::rain_rate, 2.54},
        {R"("pressure_hPa": 1001.7)", Quantity::pressure, 1001.7},
        {R"("pressure_kPa": 101.3)", Quantity::pressure, 1013},
        {R"("pressure_inHg": 29.92)", Quantity::pressure, 1013.207},
    };
    for (const Case& c : cases) {
        // The event holds one field besides its identity, so an empty list of skips means that
        // this very field was taken.
        const auto parsed = parse(R"({"model": "M", "id": 1, )" + c.fields + "}");
        ASSERT_TRUE(parsed.event) << c.fields;
        EXPECT_TRUE(parsed.skips.empty()) << c.fields;
        EXPECT_NEAR(value_of(*parsed.event, c.quantity), c.expected, 0.001) << c.fields;
    }
}

TEST(Rtl433Event, ABresserEventGivesItsSensorTimeWindAndRainTotal) {
    const auto parsed = parse(
        R"({"time" : "2026-12-25 10:00:00", "model" : "Bresser-5in1", "id" : 108,
            "battery_ok" : 1, "temperature_C" : 16.100, "humidity" : 51, "wind_max_m_s" : 0.800,
            "wind_avg_m_s" : 0.400, "wind_dir_deg" : 90.000, "rain_mm" : 4.000,
            "mic" : "CHECKSUM"})");
    ASSERT_TRUE(parsed.event);
    const SensorEvent& event = *parsed.event;
    EXPECT_EQ(event.sensor, "Bresser-5in1/108");
    EXPECT_EQ(event.time, utc(9, 0, 0));
    EXPECT_FALSE(event.places_its_readings);
    // The rain total travels beside the measurements and not among them, since it is a running sum
    // and no reading of its own.
    EXPECT_EQ(event.rain_total_mm, 4.0);
    // The one direction field is attached to both wind readings. The battery and mic fields yield
    // nothing.
    const std::vector<Measurement> expected = {
        {Quantity::outdoor_temperature, 16.1, std::nullopt},
        {Quantity::outdoor_humidity, 51, std::nullopt},
        {Quantity::wind_gust, 0.8, 90.0},
        {Quantity::wind_average, 0.4, 90.0},
    };
    EXPECT_THAT(event.measurements, ::testing::UnorderedElementsAreArray(expected));
}

TEST(Rtl433Event, ASensorWithAChannelIsNamedByIt) {
    // The channel wins over the id when both are there, as text or as a number. With neither, the
    // model stands alone without a slash.
    EXPECT_EQ(parse(R"({"model": "Acurite-Tower", "id": 2945, "channel": "A"})").event->sensor,
              "Acurite-Tower/A");
    EXPECT_EQ(parse(R"({"model": "Nexus-TH", "id": 7, "channel": 2})").event->sensor, "Nexus-TH/2");
    EXPECT_EQ(parse(R"({"model": "Solo"})").event->sensor, "Solo");
}

TEST(Rtl433Event, ReadsBothFormsOfTime) {
    struct Case {
        std::string time;
        std::optional<Seconds> expected;
    };
    // A time without a zone goes through utc_plus_one, so 10:00 is 09:00 UTC. A zone in the text
    // is used instead: 10:00 at +0200 is 08:00, and at -05:30 it is 15:30. Fractions are cut off,
    // not rounded, so .999 does not reach the next second.
    const Case cases[] = {
        {R"("2026-12-25 10:00:00")", utc(9, 0, 0)},
        {R"("2026-12-25 10:00:00.123456")", utc(9, 0, 0)},
        {R"("2026-12-25T10:00:00")", utc(9, 0, 0)},
        {R"("2026-12-25T10:00:00+0200")", utc(8, 0, 0)},
        {R"("2026-12-25T10:00:00-05:30")", utc(15, 30, 0)},
        {R"("2026-12-25T10:00:00Z")", utc(10, 0, 0)},
        {R"("1798189200")", utc(9, 0, 0)},
        {R"("1798189200.999")", utc(9, 0, 0)},
        {R"(1798189200)", utc(9, 0, 0)},
        {R"("2026-13-25 10:00:00")", std::nullopt},
        {R"("1013-12-25 10:00:00")", std::nullopt},  // outside what a clock's time points hold
        {R"("9999-12-25 10:00:00+01:00")", std::nullopt},
        {R"("2026-12-25 25:00:00")", std::nullopt},
        {R"("2026-12-25")", std::nullopt},
        {R"("2026-12-25 10:00:00 and more")", std::nullopt},
        {R"("yesterday")", std::nullopt},
        {R"("-5")", std::nullopt},
        {R"(true)", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each time is JSON text with its own quotes, which lets the bare number and the bare true
        // go through the same loop.
        EXPECT_EQ(rtl433_time(nlohmann::json::parse(c.time), utc_plus_one), c.expected) << c.time;
    }
}

TEST(Rtl433Event, AnEventWithoutTimeIsNowAndAnUnreadableTimeSkipsIt) {
    EXPECT_EQ(parse(R"({"model": "M", "id": 1, "humidity": 5})").event->time, now);
    // A time that is there but cannot be read costs the whole event, the good humidity included,
    // and leaves one skip; it is not replaced by the current time.
    const auto parsed = parse(R"({"model": "M", "id": 1, "time": "soon", "humidity": 5})");
    EXPECT_FALSE(parsed.event);
    ASSERT_EQ(parsed.skips.size(), 1u);
    EXPECT_EQ(parsed.skips[0].reason, SkipReason::time_unreadable);
}

TEST(Rtl433Event, FieldsThatCannotBeReadAreSkippedAndTheRestTaken) {
    // The kelvin and knots fields have a known quantity in an unknown unit; the quoted 55 and the
    // null have a known unit but no number. The uv field is passed over without a skip.
    const auto parsed = parse(
        R"({"model": "M", "id": 1, "temperature_K": 290, "wind_avg_knots": 3,
            "humidity": "55", "pressure_hPa": null, "wind_max_m_s": 4, "uv": 3})");
    ASSERT_TRUE(parsed.event);
    EXPECT_EQ(parsed.event->measurements,
              (std::vector<Measurement>{{Quantity::wind_gust, 4, std::nullopt}}));
    std::vector<SkipReason> reasons;
    for (const Skip& skip : parsed.skips) {
        reasons.push_back(skip.reason);
        EXPECT_NE(skip.detail.find("from M/1"), std::string::npos) << skip.detail;
    }
    // The skips may come in any order. Once sorted they follow the enum, where not_a_number comes
    // before unit_unknown.
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons,
              (std::vector<SkipReason>{SkipReason::not_a_number, SkipReason::not_a_number,
                                       SkipReason::unit_unknown, SkipReason::unit_unknown}));
}

TEST(Rtl433Event, PressureIsReducedToSeaLevelByTheStandardAtmosphere) {
    // The standard atmosphere has 954.61 hPa at 500 m and 898.76 hPa at 1000 m.
    EXPECT_NEAR(sea_level_pressure(954.61, 500), 1013.25, 0.05);
    EXPECT_NEAR(sea_level_pressure(898.76, 1000), 1013.25, 0.05);
    // The same reduction by way of a whole event, which shows that the altitude reaches the
    // pressure field.
    EXPECT_NEAR(value_of(*parse(R"({"model": "M", "pressure_hPa": 954.61})", 500).event,
                         Quantity::pressure),
                1013.25, 0.05);
}

TEST(Rtl433Event, TheRepeatKeyHoldsTheSensorsIdentityAndValues) {
    const auto key = [](const std::string& text) { return parse(text).event->repeat_key; };
    const std::string base = R"({"model": "M", "id": 1, "channel": 2, "temperature_C": 20})";
    // The time and the battery state are left out of the key, so a repeat that differs just in
    // them is still known as one.
    EXPECT_EQ(key(base), key(R"({"time": "1798189200", "model": "M", "id": 1, "channel": 2,
                                 "temperature_C": 20, "battery_ok": 0})"));
    // Both events are named M/2 by their channel, yet the keys differ: the id counts in the key
    // even where the name does not show it.
    EXPECT_NE(key(base), key(R"({"model": "M", "id": 9, "channel": 2, "temperature_C": 20})"));
    EXPECT_NE(key(base), key(R"({"model": "M", "id": 1, "channel": 2, "temperature_C": 20.1})"));
}

}  // namespace
}  // namespace brelon::bridge
