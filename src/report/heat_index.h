// The heat-humidity index: how warm the air feels at a temperature and relative humidity,
// looked up in a fixed table and corrected towards the neighbouring entries.
#pragma once

#include <array>
#include <string_view>

namespace brelon::report {

// Row r (0-based here) belongs to 65 + 5r degrees F, column c to 90 - 10c percent humidity.
inline constexpr int heat_table_rows = 12;
inline constexpr int heat_table_columns = 9;
inline constexpr std::array<std::array<int, heat_table_columns>, heat_table_rows>
    heat_humidity_table{{
        {65, 64, 63, 62, 61, 60, 60, 59, 58},
        {71, 70, 69, 68, 67, 66, 66, 65, 64},
        {79, 76, 75, 74, 73, 72, 72, 71, 70},
        {88, 85, 84, 82, 81, 80, 79, 77, 76},
        {101, 97, 93, 90, 87, 85, 83, 81, 79},
        {119, 112, 105, 100, 96, 92, 89, 86, 84},
        {141, 131, 121, 113, 106, 100, 96, 92, 89},
        {168, 154, 140, 129, 119, 111, 104, 98, 94},
        {200, 180, 163, 148, 134, 123, 113, 105, 100},
        {235, 211, 189, 169, 151, 136, 124, 113, 105},
        {275, 245, 218, 193, 171, 152, 135, 122, 111},
        {319, 283, 250, 219, 192, 169, 148, 131, 118},
    }};

// The index for a temperature field and a humidity field (their numeric values rounded half
// to even, then held to the 16-bit range). The temperature is taken as degrees F whatever
// its unit. Within the table the entry moves towards the next higher humidity and the next
// lower temperature in proportion to the distance into its band; above 120 F it keeps
// rising at the rate of the table's top rows, so the index never falls as T rises.
int heat_humidity_index(std::string_view temperature_field, std::string_view humidity_field);
// The same of a temperature in degrees F and a humidity in percent, rounded as the fields are.
int heat_humidity_index(double temperature_f, double humidity);

}  // namespace brelon::report
