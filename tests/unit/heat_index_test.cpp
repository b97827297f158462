#include "report/heat_index.h"

#include <gtest/gtest.h>

#include <string>

namespace brelon::report {
namespace {

int index_of(int temperature, int humidity) {
    return heat_humidity_index(std::to_string(temperature), std::to_string(humidity));
}

TEST(HeatHumidityIndex, LooksUpAndCorrectsTowardsTheNextHigherHumidity) {
    struct Case {
        std::string_view temperature;
        std::string_view humidity;
        int index;
    };
    const Case cases[] = {
        {"65", "50", 61},     {"65", "55", 61},  // 1 x 5 / 10 rounds down to 0
        {"60", "95", 65},                        // row 1, column 1
        {"65", "5", 65},     // below 10 percent: the 90 percent column, uncorrected
        {"90", "55", 98},    // 96 + (100 - 96) x 5 / 10
        {"110", "45", 143},  // 136 + floor(7.5)
        {"100", "90", 168},   {"120", "10", 118},
        {"80", "15", 76},     {"-32768", "50", 61},  // no-data temperature: row 1
        {"75", "-32768", 79},                        // no-data humidity: column 1
        {"72F", "45%", 68},                          // numbers at the start of the fields
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heat_humidity_index(c.temperature, c.humidity), c.index)
            << "T " << c.temperature << ", H " << c.humidity;
    }
}

TEST(HeatHumidityIndex, IsTheTableEntryOnEveryRowTopAndColumnBase) {
    for (int r = 0; r < heat_table_rows; ++r) {
        for (int c = 0; c < heat_table_columns; ++c) {
            EXPECT_EQ(index_of(65 + 5 * r, 90 - 10 * c), heat_humidity_table[r][c])
                << "T " << 65 + 5 * r << ", H " << 90 - 10 * c;
        }
    }
}

TEST(HeatHumidityIndex, MovesTowardsTheRowBelowBetweenRowTops) {
    EXPECT_EQ(index_of(66, 90), 66);   // 71 + floor(6 x -4 / 5)
    EXPECT_EQ(index_of(68, 90), 68);   // 71 + floor(6 x -2 / 5)
    EXPECT_EQ(index_of(88, 50), 92);   // 96 + floor(9 x -2 / 5)
    EXPECT_EQ(index_of(93, 55), 105);  // 106 + floor(3.5) + floor(10 x -2 / 5)
    // Halves round to the even neighbour before the lookup.
    EXPECT_EQ(heat_humidity_index("92.5", "55"), index_of(92, 55));
    EXPECT_EQ(heat_humidity_index("93.5", "55"), index_of(94, 55));
    EXPECT_EQ(heat_humidity_index("93", "54.5"), index_of(93, 54));
    EXPECT_EQ(heat_humidity_index("93", "55.5"), index_of(93, 56));
}

TEST(HeatHumidityIndex, KeepsRisingAbove120) {
    EXPECT_EQ(index_of(121, 90), 327);  // 319 + floor(44 x 1 / 5)
    EXPECT_EQ(index_of(125, 10), 125);  // 118 + floor(7 x 5 / 5)
    for (int c = 0; c < heat_table_columns; ++c) {
        EXPECT_GT(index_of(121, 90 - 10 * c), index_of(120, 90 - 10 * c)) << "H " << 90 - 10 * c;
    }
    // Far outside the 16-bit range the reading is held to it: no overflow, still rising.
    EXPECT_EQ(heat_humidity_index("99999999", "50"), index_of(32767, 50));
    EXPECT_GT(index_of(32767, 50), index_of(200, 50));
}

TEST(HeatHumidityIndex, NeverFallsAsTheTemperatureRisesAtAFixedHumidity) {
    for (int humidity = -5; humidity <= 105; ++humidity) {
        int previous = index_of(-40, humidity);
        for (int temperature = -39; temperature <= 200; ++temperature) {
            const int index = index_of(temperature, humidity);
            ASSERT_GE(index, previous) << "T " << temperature << ", H " << humidity;
            previous = index;
        }
    }
}

}  // namespace
}  // namespace brelon::report
