// The bridge's intake with its real peers: rtl_433 itself decodes transmissions the test
// builds (a Bresser 5-in-1 outdoor unit and a Fine Offset WH25 indoor sensor with pressure) and
// its JSON comes through a pipe from the command the bridge runs, and as rtl_433's MQTT events
// through a mosquitto the test starts; weewx's loop messages in each unit system come retained
// from that broker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "bridge/field_units.h"
#include "bridge/intake.h"
#include "bridge/mqtt_source.h"
#include "bridge/source.h"
#include "bridge/source_name.h"
#include "support/bridge_sources.h"
#include "support/mosquitto_run.h"
#include "support/rtl433_transmissions.h"

namespace brelon::bridge {
namespace {

using testing::Bresser5in1;
using testing::drive_source;
using testing::roof_unit;
using testing::rtl433_command;
using testing::rtl_433;
using testing::transmission;
using testing::wh25_transmission;

// Checks what an Intake makes of real peers' messages. start() builds the intake with a callback
// that appends each batch to readings_; open() then makes a source that feeds this intake, so
// start() has to come first. A test drives the source until a condition holds and then looks at
// readings_ through values() or first().
class BridgeIntakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp() also keeps the test body from running, so no test starts without the
        // decoder.
        if (::access(rtl_433, X_OK) != 0) {
            GTEST_SKIP() << "rtl_433 is not installed (Debian package rtl-433)";
        }
    }

    void start(IntakeSettings settings) {
        // The span only lends the readings for the call, so the callback copies them. A second
        // start() replaces the intake but leaves readings_ as it was.
        intake_ = std::make_unique<Intake>(
            std::move(settings), log_, clock_, [this](std::span<const Reading> taken) {
                readings_.insert(readings_.end(), taken.begin(), taken.end());
            });
    }
    std::unique_ptr<Source> open(const std::string& name) {
        return testing::open_named_source(name, *intake_, log_, clock_);
    }
    // Each quantity's values, in the order they came.
    std::map<Quantity, std::vector<double>> values() const {
        std::map<Quantity, std::vector<double>> found;
        for (const Reading& reading : readings_) {
            found[reading.quantity].push_back(reading.value);
        }
        return found;
    }
    // Throws when the quantity never came, so the test fails with its name. The reference points
    // into readings_ and is good only until that vector grows or is cleared.
    const Reading& first(Quantity quantity) const {
        for (const Reading& reading : readings_) {
            if (reading.quantity == quantity) {
                return reading;
            }
        }
        throw std::runtime_error("no " + std::string(quantity_name(quantity)));
    }

    platform::SystemClock clock_;
    platform::MemoryLog log_;
    // Declared after clock_ and log_, which it is given, so it is destroyed before them.
    std::unique_ptr<Intake> intake_;
    std::vector<Reading> readings_;
};

// An absolute tolerance, far below the 0.1 steps the sensors send: -3.7 never passes for -3.6.
MATCHER_P(Near, expected, "") {
    return std::abs(arg - expected) < 0.005;
}

TEST_F(BridgeIntakeTest, RtlDecodesTheTransmissionsAndItsJsonComesThroughAPipe) {
    IntakeSettings settings;
    settings.altitude_m = 100;
    // The role is given by model alone, without the id 90. It makes this unit's temperature and
    // humidity indoor values, apart from the Bresser's outdoor ones.
    settings.sensors.push_back({Role::indoor, "Fineoffset-WH25"});
    start(settings);
    Bresser5in1 later = roof_unit;
    later.temperature_tenths_c = -36;
    // 125.0 mm in all. The 1.6 mm expected below is the rise from the first transmission's 123.4
    // mm.
    later.rain_tenths_mm = 1250;
    // One command that runs rtl_433 for each transmission in turn, as one source.
    const std::string runs = rtl433_command(transmission(roof_unit)) + " 2>/dev/null; " +
                             rtl433_command(wh25_transmission(90, 226, 40, 10017)) +
                             " 2>/dev/null; " + rtl433_command(transmission(later)) +
                             " 2>/dev/null";
    // The runs stand between single quotes for sh, so no command among them may contain one.
    const auto source = open("exec:sh -c '" + runs + "'");
    ASSERT_TRUE(drive_source(*source, clock_, [&] { return source->deadline_ms().has_value(); }))
        << log_.text();
    // The shell returns the status of its last command, so the 0 speaks for the third run.
    EXPECT_TRUE(log_.text().find("ended (exit status 0)") != std::string::npos) << log_.text();

    auto found = values();
    EXPECT_THAT(found[Quantity::outdoor_temperature],
                ::testing::ElementsAre(Near(-3.7), Near(-3.6)));
    EXPECT_THAT(found[Quantity::outdoor_humidity], ::testing::ElementsAre(88, 88));
    EXPECT_THAT(found[Quantity::wind_average], ::testing::ElementsAre(Near(7.5), Near(7.5)));
    EXPECT_THAT(found[Quantity::wind_gust], ::testing::ElementsAre(Near(12.3), Near(12.3)));
    // The first total gives nothing; the second what fell since.
    EXPECT_THAT(found[Quantity::rain], ::testing::ElementsAre(Near(1.6)));
    EXPECT_THAT(found[Quantity::indoor_temperature], ::testing::ElementsAre(Near(22.6)));
    EXPECT_THAT(found[Quantity::indoor_humidity], ::testing::ElementsAre(40));
    // 1001.7 hPa at 100 m is 1013.66 hPa at sea level.
    EXPECT_THAT(found[Quantity::pressure], ::testing::ElementsAre(Near(1013.66)));
    EXPECT_EQ(first(Quantity::wind_gust).direction_deg, 225.0);
    EXPECT_EQ(first(Quantity::wind_gust).sensor, "Bresser-5in1/108");
    EXPECT_EQ(first(Quantity::pressure).sensor, "Fineoffset-WH25/90");
    const auto age = clock_.wall_now() - first(Quantity::pressure).time;
    EXPECT_LT(age, std::chrono::minutes(1));
    EXPECT_EQ(intake_->skipped(SkipReason::not_json_object), 0);
}

// rtl_433's JSON line for one transmission.
std::string rtl433_line(const std::string& transmission) {
    const std::string command = rtl433_command(transmission) + " 2>/dev/null";
    // pclose also waits for the command to end. If popen fails the pointer is null, the loop is
    // passed over and the line stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> output(::popen(command.c_str(), "r"), ::pclose);
    std::string line;
    char buffer[4096];
    // fgets takes at most 4095 characters at a time, so a longer line arrives in pieces and is
    // joined here, its newline kept.
    while (output && std::fgets(buffer, sizeof buffer, output.get()) != nullptr) {
        line += buffer;
    }
    return line;
}

TEST_F(BridgeIntakeTest, RtlEventsAndWeewxLoopMessagesComeFromAnMqttBroker) {
    if (testing::MosquittoRun::program().empty()) {
        GTEST_SKIP() << "mosquitto is not installed (Debian package mosquitto)";
    }
    testing::MosquittoRun broker;
    start({});
    const auto now = std::chrono::floor<std::chrono::seconds>(clock_.wall_now());
    const std::string date_time = std::to_string(now.time_since_epoch().count());
    // As weewx publishes them in each unit system, retained: the bridge subscribes later.
    broker.publish_retained("weewx/us/loop", R"({"dateTime": ")" + date_time + R"(", "usUnits": "1",
                                "outTemp_F": "23.0", "windSpeed_mph": "10.0", "windDir": "270",
                                "barometer_inHg": "30.00246", "rain_in": "0.01"})");
    broker.publish_retained("weewx/metric/loop",
                            R"({"dateTime": ")" + date_time + R"(", "usUnits": "16",
                                "outTemp_C": "-5.0", "windSpeed_kph": "16.09344",
                                "windDir": "270", "barometer_mbar": "1016.0",
                                "rain_cm": "0.0254"})");
    broker.publish_retained("weewx/metricwx/loop",
                            R"({"dateTime": ")" + date_time + R"(", "usUnits": "17",
                                "outTemp_C": "-5.0", "windSpeed_mps": "4.4704",
                                "windDir": "270", "barometer_mbar": "1016.0",
                                "rain_mm": "0.254"})");
    // The + stands for exactly one topic level, so one subscription brings the us, metric and
    // metricwx messages.
    const auto weewx = open(broker.store_name("weewx/+/loop"));
    // Three messages with four readings each: temperature, wind, pressure and rain. windDir adds
    // none of its own.
    ASSERT_TRUE(drive_source(*weewx, clock_, [&] { return readings_.size() == 12; }))
        << log_.text() << readings_.size();
    auto found = values();
    // All three messages tell the same weather: 23 °F is (23 - 32) * 5 / 9 = -5 °C, 10 mph and
    // 16.09344 km/h are 4.4704 m/s, and 0.01 in and 0.0254 cm are 0.254 mm.
    EXPECT_THAT(found[Quantity::outdoor_temperature], ::testing::Each(Near(-5)));
    EXPECT_THAT(found[Quantity::wind_average], ::testing::Each(Near(4.4704)));
    EXPECT_THAT(found[Quantity::pressure], ::testing::Each(Near(1016)));
    EXPECT_THAT(found[Quantity::rain], ::testing::Each(Near(0.254)));

    // rtl_433's events as `rtl_433 -F mqtt` publishes them, to a bridge already listening.
    readings_.clear();
    start({});
    const auto events = open(broker.store_name("rtl_433/+/events"));
    auto* mqtt = dynamic_cast<MqttSource*>(events.get());
    // A broker passes a message that is not retained only to those subscribed at that moment, so
    // publishing before this wait could lose the events.
    ASSERT_TRUE(drive_source(*events, clock_, [&] { return mqtt->subscribed(); })) << log_.text();
    broker.publish("rtl_433/roof/events", rtl433_line(transmission(roof_unit)), false);
    broker.publish("rtl_433/roof/events", "not JSON", false);
    broker.publish("rtl_433/roof/events", rtl433_line(wh25_transmission(90, 226, 40, 10017)),
                   false);
    // Four from the roof unit, whose first rain total gives none, and the pressure from the WH25.
    // Without a role for that sensor, its temperature and humidity are not taken.
    ASSERT_TRUE(drive_source(*events, clock_, [&] { return readings_.size() == 5; }))
        << log_.text() << readings_.size();
    found = values();
    EXPECT_THAT(found[Quantity::outdoor_temperature], ::testing::ElementsAre(Near(-3.7)));
    // No altitude is set this time, so the pressure stays as sent instead of becoming 1013.66.
    EXPECT_THAT(found[Quantity::pressure], ::testing::ElementsAre(Near(1001.7)));
    // The bad message was sent between the two good ones, so the pressure above also shows that
    // the source went on after it.
    EXPECT_EQ(intake_->skipped(SkipReason::not_json_object), 1);
}

}  // namespace
}  // namespace brelon::bridge
