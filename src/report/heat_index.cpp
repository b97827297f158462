/*
 * Finds the heat-humidity index by rounding both inputs to whole numbers, picking one table entry,
 * then adding one correction towards the neighbouring column and one towards the neighbouring row.
 * The overload taking fields only turns them into numbers and hands over to the other. After the
 * rounding all arithmetic is on integers.
 */
#include "report/heat_index.h"

#include <algorithm>

#include "readings/reply_fields.h"
#include "report/fields.h"

namespace brelon::report {

namespace {

constexpr std::array<int, heat_table_columns> humidity_bases{90, 80, 70, 60, 50, 40, 30, 20, 10};
constexpr std::array<int, heat_table_rows> temperature_tops{65, 70,  75,  80,  85,  90,
                                                            95, 100, 105, 110, 115, 120};
constexpr int row_step = 5;
constexpr int column_step = 10;

int whole_reading(double value) {
    // The clamp must come before the cast, because converting a double outside the range of int is
    // undefined.
    return static_cast<int>(std::clamp(round_half_even(value), -32768.0, 32767.0));
}

// Rounds towards minus infinity; `divisor` is positive.
int floor_divide(int dividend, int divisor) {
    int quotient = dividend / divisor;
    // Division truncates towards zero, so -18 / 5 is -3 with remainder -3 and becomes -4 here.
    return dividend % divisor < 0 ? quotient - 1 : quotient;
}

}  // namespace

int heat_humidity_index(std::string_view temperature_field, std::string_view humidity_field) {
    return heat_humidity_index(readings::numeric_value(temperature_field),
                               readings::numeric_value(humidity_field));
}

int heat_humidity_index(double temperature_f, double humidity) {
    const int t = whole_reading(temperature_f);
    const int h = whole_reading(humidity);

    // Below the lowest band the 90 percent column serves, uncorrected.
    std::size_t column = 0;
    for (std::size_t c = 0; c < humidity_bases.size(); ++c) {
        if (h >= humidity_bases[c]) {
            column = c;
            break;
        }
    }

    std::size_t row = temperature_tops.size() - 1;
    int distance = t - temperature_tops.back();  // above 120 F: how far above the top row
    for (std::size_t r = 0; r < temperature_tops.size(); ++r) {
        if (t <= temperature_tops[r]) {
            row = r;
            distance = t - temperature_tops[r];
            break;
        }
    }

    const int v = heat_humidity_table[row][column];
    int column_correction = 0;
    if (column > 0) {
        column_correction = floor_divide(
            (heat_humidity_table[row][column - 1] - v) * (h - humidity_bases[column]), column_step);
    }
    int row_correction = 0;
    if (row > 0) {
        row_correction =
            floor_divide((v - heat_humidity_table[row - 1][column]) * distance, row_step);
    }
    // 82 F at 55 percent starts from 87 (85 F, 50 percent); the column adds floor(3 * 5 / 10) = 1,
    // the row floor(6 * -3 / 5) = -4, giving 84.
    return v + column_correction + row_correction;
}

}  // namespace brelon::report
