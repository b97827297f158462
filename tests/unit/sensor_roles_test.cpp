// The sensor roles: assignments read from their option text, matched by model or by model and
// id, and the choice of each quantity's sensor with and without them.
#include "bridge/sensor_roles.h"

#include <gtest/gtest.h>

namespace brelon::bridge {
namespace {

TEST(SensorAssignment, IsReadFromRoleEqualsSensor) {
    // The result is either the assignment or a text, and the text means that the option was
    // refused.
    const auto read = parse_sensor_assignment("indoor=Fineoffset-WH25/90");
    ASSERT_TRUE(std::holds_alternative<SensorAssignment>(read));
    EXPECT_EQ(std::get<SensorAssignment>(read).role, Role::indoor);
    EXPECT_EQ(std::get<SensorAssignment>(read).sensor, "Fineoffset-WH25/90");
    EXPECT_EQ(std::get<SensorAssignment>(parse_sensor_assignment("barometer=weewx")).role,
              Role::barometer);
    // In turn: no equals sign, an unknown role, no sensor, an id without a model, a model with an
    // empty id, and no role.
    for (const char* bad : {"indoor", "roof=Bresser-5in1", "wind=", "rain=/3", "rain=M/", "=M"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_sensor_assignment(bad))) << bad;
    }
}

TEST(SensorAssignment, AModelMatchesEachOfItsSensorsAndAnIdOnlyItsOwn) {
    EXPECT_TRUE(sensor_matches("Bresser-5in1", "Bresser-5in1/108"));
    EXPECT_TRUE(sensor_matches("Bresser-5in1/108", "Bresser-5in1/108"));
    EXPECT_TRUE(sensor_matches("weewx", "weewx"));
    // Plain prefix matching would accept this, as /10 begins /108. An id has to agree in full, and
    // a model has to end where the slash stands, which also rules out the next case.
    EXPECT_FALSE(sensor_matches("Bresser-5in1/10", "Bresser-5in1/108"));
    EXPECT_FALSE(sensor_matches("Bresser", "Bresser-5in1/108"));
    // An assignment with an id does not match a sensor that reports none.
    EXPECT_FALSE(sensor_matches("Bresser-5in1/108", "Bresser-5in1"));
}

class SensorRolesTest : public ::testing::Test {
  protected:
    platform::MemoryLog log_;
};

TEST_F(SensorRolesTest, WithoutAssignmentsTheFirstSensorSeenWithAQuantityHasIt) {
    // The calls build on each other, since the first sensor placed for a quantity keeps it. The
    // last argument tells whether the source places its own readings.
    SensorRoles roles({}, log_);
    EXPECT_EQ(roles.place("A/1", Quantity::outdoor_temperature, false),
              Quantity::outdoor_temperature);
    EXPECT_EQ(roles.place("B/2", Quantity::outdoor_temperature, false), std::nullopt);
    EXPECT_EQ(roles.place("B/2", Quantity::outdoor_humidity, false), Quantity::outdoor_humidity);
    // Holding the temperature gives A/1 no claim to the humidity: each quantity is taken
    // separately.
    EXPECT_EQ(roles.place("A/1", Quantity::outdoor_humidity, false), std::nullopt);
    EXPECT_EQ(roles.place("A/1", Quantity::outdoor_temperature, false),
              Quantity::outdoor_temperature);
    // Inside readings only as the source places them.
    EXPECT_EQ(roles.place("A/1", Quantity::indoor_temperature, false), std::nullopt);
    EXPECT_EQ(roles.place("weewx", Quantity::indoor_temperature, true),
              Quantity::indoor_temperature);
    // A/1 was placed for the temperature twice, but the choice is logged once. The refused
    // placings leave no line.
    EXPECT_EQ(log_.text(),
              "outdoor_temperature is read from A/1 (the first sensor seen with it)\n"
              "outdoor_humidity is read from B/2 (the first sensor seen with it)\n"
              "indoor_temperature is read from weewx (the first sensor seen with it)\n");
}

TEST_F(SensorRolesTest, AnAssignedSensorIsTheOnlyOneForItsRole) {
    SensorRoles roles({{Role::indoor, "WH25"}, {Role::wind, "Bresser/7"}, {Role::outdoor, "weewx"}},
                      log_);
    // Its temperature and humidity are indoor ones; weewx's inside readings are not taken.
    EXPECT_EQ(roles.place("WH25/90", Quantity::outdoor_temperature, false),
              Quantity::indoor_temperature);
    EXPECT_EQ(roles.place("WH25/91", Quantity::outdoor_humidity, false), Quantity::indoor_humidity);
    EXPECT_EQ(roles.place("weewx", Quantity::indoor_temperature, true), std::nullopt);
    // Refused although Bresser/7 has not reported yet: an assigned role is kept for its sensor and
    // does not fall to the first one seen.
    EXPECT_EQ(roles.place("Bresser/8", Quantity::wind_gust, false), std::nullopt);
    EXPECT_EQ(roles.place("Bresser/7", Quantity::wind_gust, false), Quantity::wind_gust);
    // The wind role brings no claim to the temperature, which belongs to the outdoor sensor.
    EXPECT_EQ(roles.place("Bresser/7", Quantity::outdoor_temperature, false), std::nullopt);
    EXPECT_EQ(roles.place("weewx", Quantity::outdoor_temperature, true),
              Quantity::outdoor_temperature);
    // Its other quantities go as the first seen.
    EXPECT_EQ(roles.place("WH25/90", Quantity::pressure, false), Quantity::pressure);
    // The log names the sensor that was really seen, such as WH25/90, and not the WH25 of the
    // assignment.
    EXPECT_EQ(log_.text(),
              "indoor_temperature is read from WH25/90 (assigned the indoor role)\n"
              "indoor_humidity is read from WH25/91 (assigned the indoor role)\n"
              "wind_gust is read from Bresser/7 (assigned the wind role)\n"
              "outdoor_temperature is read from weewx (assigned the outdoor role)\n"
              "pressure is read from WH25/90 (the first sensor seen with it)\n");
}

}  // namespace
}  // namespace brelon::bridge
