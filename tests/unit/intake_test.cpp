// The intake end to end in process: messages of both sources become readings; bad input of
// every kind is skipped, counted and logged at most once a minute for each reason; repeats
// count once; rain totals become what fell; each quantity comes from one sensor.
#include "bridge/intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fakes.h"

namespace brelon::bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

// Each test gets an Intake on a fake clock and a memory log, with a callback that collects what it
// hands on. A test feeds messages through take() and then looks at three things: the readings, the
// skip counts and the log.
class IntakeTest : public ::testing::Test {
  protected:
    // start() runs in the body, when every member is already built, because the callback writes to
    // readings_ and deliveries_ through `this`.
    explicit IntakeTest(IntakeSettings settings = {}) { start(std::move(settings)); }

    // A second call replaces the Intake but leaves readings_, deliveries_ and the log as they are,
    // so a test that wants other settings calls it before it feeds anything.
    void start(IntakeSettings settings) {
        intake_ = std::make_unique<Intake>(
            std::move(settings), log_, clock_, [this](std::span<const Reading> taken) {
                // The span only points at the readings, so they are copied out during the call.
                // They are appended, which keeps readings_ in order of delivery across messages.
                readings_.insert(readings_.end(), taken.begin(), taken.end());
                ++deliveries_;
            });
    }

    // The clock's time `offset` from now, as unix seconds.
    std::string at(std::chrono::seconds offset = 0s) const {
        // Messages carry whole seconds, so the fraction goes before the offset is added; 10min +
        // 1s is then exactly 601 seconds after the floored time.
        const auto now = std::chrono::floor<std::chrono::seconds>(clock_.wall_now());
        return std::to_string((now + offset).time_since_epoch().count());
    }
    // The fields come without braces, and the time goes in front as a quoted string: `"humidity":
    // 50` becomes {"time": "<seconds>", "humidity": 50}.
    std::string rtl(const std::string& sensor_fields, std::chrono::seconds offset = 0s) const {
        return R"({"time": ")" + at(offset) + R"(", )" + sensor_fields + "}";
    }
    void take(const std::string& message) { intake_->take_message(message); }

    // Keeps the order of delivery, so a test can compare a whole series, as the rain test does.
    std::vector<double> values(Quantity quantity) const {
        std::vector<double> found;
        for (const Reading& reading : readings_) {
            if (reading.quantity == quantity) {
                found.push_back(reading.value);
            }
        }
        return found;
    }

    // The Intake works on this very clock and log, which is why advancing the clock later has an
    // effect. Both are declared before intake_ and so are destroyed after it.
    FakeClock clock_;
    platform::MemoryLog log_;
    std::unique_ptr<Intake> intake_;
    std::vector<Reading> readings_;
    // Counts calls of the callback, not readings: a message with four readings adds one.
    int deliveries_ = 0;
};

TEST_F(IntakeTest, AnRtl433EventAndAWeewxMessageBecomeReadings) {
    take(rtl(R"("model": "Bresser-5in1", "id": 108, "temperature_C": 16.1, "humidity": 51,
                "wind_max_m_s": 0.8, "wind_avg_m_s": 0.4, "wind_dir_deg": 90, "rain_mm": 4)"));
    // Temperature, humidity, average wind and gust make four. The direction travels inside a wind
    // reading, and a first rain total gives none, since there is no earlier total to subtract.
    ASSERT_EQ(readings_.size(), 4u);
    EXPECT_EQ(deliveries_, 1) << "a message's readings are kept in one write";
    for (const Reading& reading : readings_) {
        EXPECT_EQ(reading.sensor, "Bresser-5in1/108");
        EXPECT_EQ(std::to_string(reading.time.time_since_epoch().count()), at());
    }
    EXPECT_EQ(values(Quantity::wind_average), std::vector<double>{0.4});
    EXPECT_EQ(readings_[2].direction_deg, 90.0);

    readings_.clear();
    // weewx sends its numbers as strings. The comparison below is exact, so (68 - 32) * 5 / 9 has
    // to come out as 20 with no rounding error.
    take(R"({"dateTime": ")" + at() + R"(", "inTemp_F": "68.0", "inHumidity": "40"})");
    EXPECT_EQ(values(Quantity::indoor_temperature), std::vector<double>{20});
    EXPECT_EQ(values(Quantity::indoor_humidity), std::vector<double>{40});
    const std::string first = " (the first sensor seen with it)\n";
    // One line for each quantity when its first reading comes. Rain has no line, as the single
    // total gave no reading.
    EXPECT_EQ(log_.text(), "outdoor_humidity is read from Bresser-5in1/108" + first +
                               "outdoor_temperature is read from Bresser-5in1/108" + first +
                               "wind_average is read from Bresser-5in1/108" + first +
                               "wind_gust is read from Bresser-5in1/108" + first +
                               "indoor_humidity is read from weewx" + first +
                               "indoor_temperature is read from weewx" + first);
}

TEST_F(IntakeTest, BadInputOfEveryKindIsSkippedAndCountedByReason) {
    struct Case {
        std::string message;
        SkipReason reason;
    };
    const std::string sensor = R"("model": "M", "id": 1, )";
    // Nested deeper than anything printed or walked recursively could take.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    // A case must raise the count of its own reason by exactly one. Some limits are crossed only
    // after conversion: 160 °F is 71.1 °C, above 70, and 433 km/h is 120.3 m/s, above 120. The
    // quoted "20" is refused from rtl_433, though weewx values are quoted.
    const Case cases[] = {
        {"not json", SkipReason::not_json_object},
        {R"([1, 2])", SkipReason::not_json_object},
        {R"("text")", SkipReason::not_json_object},
        {R"({"model": "M", "id": 1, "temperature_C": 20)", SkipReason::not_json_object},
        {R"({"temperature_C": 20})", SkipReason::not_a_reading},
        {std::string(30000, '[') + std::string(30000, ']'), SkipReason::not_json_object},
        {rtl(sensor + R"("humidity": )" + deep), SkipReason::not_a_number},
        {R"({"dateTime": )" + deep + "}", SkipReason::time_unreadable},
        {rtl(sensor + R"("temperature_C": "20")"), SkipReason::not_a_number},
        {rtl(sensor + R"("temperature_R": 20)"), SkipReason::unit_unknown},
        {R"({"time": "noon", "model": "M"})", SkipReason::time_unreadable},
        {rtl(sensor + R"("temperature_C": 70.1)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("temperature_C": -90.1)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("temperature_F": 160)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("humidity": 101)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("humidity": -1)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("wind_avg_m_s": -0.1)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("wind_max_km_h": 433)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("pressure_hPa": 799)"), SkipReason::out_of_bounds},
        {rtl(sensor + R"("rain_rate_mm_h": -1)"), SkipReason::out_of_bounds},
        {R"({"dateTime": ")" + at() + R"(", "barometer_mbar": "1100.5"})",
         SkipReason::out_of_bounds},
        {R"({"dateTime": ")" + at() + R"(", "rain_mm": "-0.2"})", SkipReason::out_of_bounds},
        {rtl(sensor + R"("humidity": 50)", 10min + 1s), SkipReason::time_ahead},
        {rtl(sensor + R"("humidity": 50)", -std::chrono::days(400) - 1s), SkipReason::time_too_old},
    };
    for (const Case& c : cases) {
        // Many cases share a reason and the counts run on through the loop, so the difference is
        // checked and not the total.
        const long before = intake_->skipped(c.reason);
        take(c.message);
        EXPECT_EQ(intake_->skipped(c.reason), before + 1) << c.message;
    }
    EXPECT_TRUE(readings_.empty());
    // On the edges, what is taken.
    take(rtl(sensor + R"("temperature_C": 70, "humidity": 100, "wind_avg_m_s": 0)", 10min));
    // One second inside the limit of 400 days, where the case above is one second outside. It is
    // taken although the message before it is far newer: age is measured against the clock.
    take(rtl(sensor + R"("temperature_C": -90, "humidity": 0, "wind_avg_m_s": 120)",
             -std::chrono::days(400) + 1s));
    EXPECT_EQ(readings_.size(), 6u);
}

// Both messages would go the other way if the raw value were bounded: 790 is under the lower limit
// (799 is refused above) but reduces to 890.6, while 1000 is acceptable raw but reduces to 1127.
TEST_F(IntakeTest, APressureIsBoundedAfterItIsReducedToSeaLevel) {
    IntakeSettings settings;
    settings.altitude_m = 1000;
    start(settings);
    take(rtl(R"("model": "M", "pressure_hPa": 790)"));   // 890 hPa at sea level
    take(rtl(R"("model": "M", "pressure_hPa": 1000)"));  // 1127 hPa
    EXPECT_EQ(values(Quantity::pressure).size(), 1u);
    EXPECT_NEAR(values(Quantity::pressure).at(0), 890.6, 0.1);
    EXPECT_EQ(intake_->skipped(SkipReason::out_of_bounds), 1);
}

TEST_F(IntakeTest, AWindDirectionOutsideTheCompassIsDroppedAndTheSpeedKept) {
    take(rtl(R"("model": "M", "wind_avg_m_s": 3, "wind_dir_deg": 361)"));
    take(rtl(R"("model": "M", "wind_avg_m_s": 4, "wind_dir_deg": 360)"));
    ASSERT_EQ(readings_.size(), 2u);
    EXPECT_FALSE(readings_[0].direction_deg);
    EXPECT_EQ(readings_[1].direction_deg, 0.0);
    // The one count is for the direction of 361; the speed beside it still became a reading, so a
    // count here does not mean a whole message lost.
    EXPECT_EQ(intake_->skipped(SkipReason::out_of_bounds), 1);
}

// The three temperatures are from the first, second and fourth events. The third equals the second
// within 5 s and is a repeat. The fourth is 6 s after the second and counts, although only 1 s
// after the repeat, so a repeat does not extend the time. The fifth gives none, because
// temperature is already read from id 1.
TEST_F(IntakeTest, ARepeatedTransmissionCountsOnce) {
    const std::string event = R"("model": "M", "id": 1, "temperature_C": 20, "rain_mm": 1)";
    take(rtl(event));
    take(rtl(R"("model": "M", "id": 1, "temperature_C": 20, "rain_mm": 2)"));  // rain differs
    take(rtl(R"("model": "M", "id": 1, "temperature_C": 20, "rain_mm": 2)", 5s));
    take(rtl(R"("model": "M", "id": 1, "temperature_C": 20, "rain_mm": 2)", 6s));  // a new one
    take(rtl(R"("model": "M", "id": 2, "temperature_C": 20, "rain_mm": 2)", 6s));  // another id
    EXPECT_EQ(values(Quantity::outdoor_temperature).size(), 3u);
    // weewx sends no repeats: equal messages are equal weather.
    const std::string weewx = R"({"dateTime": ")" + at() + R"(", "inTemp_C": "20"})";
    take(weewx);
    take(weewx);
    EXPECT_EQ(values(Quantity::indoor_temperature).size(), 2u);
}

// Totals 10, 10, 10.5 and 12 give 0, 0.5 and 1.5, the first being only the starting point. 0.3 is
// less than 12, so it gives no reading and becomes the new starting point, from which 0.8 gives
// 0.5.
TEST_F(IntakeTest, RainTotalsBecomeWhatFellAndABackwardTotalIsANewCounter) {
    for (const double total : {10.0, 10.0, 10.5, 12.0, 0.3, 0.8}) {
        // A minute between events keeps the second 10.0 from being dropped as a repeat of the
        // first.
        clock_.advance(60);
        take(rtl(R"("model": "M", "id": 1, "rain_mm": )" + std::to_string(total)));
    }
    // A tolerance is needed because 0.8 - 0.3 is not exactly 0.5 in binary.
    EXPECT_THAT(
        values(Quantity::rain),
        ::testing::Pointwise(::testing::DoubleNear(1e-9), std::vector<double>{0, 0.5, 1.5, 0.5}));
    EXPECT_EQ(intake_->skipped(SkipReason::rain_counter_restarted), 1);
    // Each sensor counts on its own; weewx's day total too.
    take(rtl(R"("model": "M", "id": 2, "rain_mm": 50)", 1s));
    take(R"({"dateTime": ")" + at() + R"(", "dayRain_mm": "3"})");
    take(R"({"dateTime": ")" + at() + R"(", "dayRain_mm": "3.5"})");
    EXPECT_EQ(values(Quantity::rain).size(), 4u);  // another sensor's rain is not used
}

// "rubbish 1" is logged and starts the minute for its reason. "rubbish 2", "[3]" and "rubbish 4"
// are only counted, and they are the "3 more" told with "rubbish 5" at 60 s. The other two reasons
// have minutes of their own, so their first lines come at once.
TEST_F(IntakeTest, SkipsAreLoggedAtMostOnceAMinuteForEachReason) {
    take("rubbish 1");
    take("rubbish 2");
    take("[3]");
    take(R"({"neither": 1})");
    clock_.advance(59.9);
    take("rubbish 4");
    clock_.advance(0.1);
    take("rubbish 5");
    intake_->take_overlong_line();
    EXPECT_EQ(log_.text(),
              "skipped input, not a JSON object: rubbish 1\n"
              "skipped input, not a reading of rtl_433 or weewx: {\"neither\": 1}\n"
              "skipped input, not a JSON object: rubbish 5 (and 3 more since the last line)\n"
              "skipped input, line longer than 64 KiB\n");
    // Counts all five, whether or not they were logged.
    EXPECT_EQ(intake_->skipped(SkipReason::not_json_object), 5);
}

TEST_F(IntakeTest, ALongBadLineIsLoggedShortened) {
    take(std::string(1000, 'x'));
    EXPECT_EQ(log_.text(), "skipped input, not a JSON object: " + std::string(120, 'x') + "...\n");
}

}  // namespace
}  // namespace brelon::bridge
