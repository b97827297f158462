/*
 * Plain arithmetic without state: the metric conversions can be used in any order, while the wind
 * chill takes values already converted to Fahrenheit and miles per hour.
 */
#include "bridge/us_units.h"

#include <cmath>

namespace brelon::bridge {

namespace {

constexpr double metres_per_second_in_mph = 0.44704;
constexpr double hectopascals_in_inch_of_mercury = 33.8638866667;
constexpr double millimetres_in_inch = 25.4;

}  // namespace

double fahrenheit(double celsius) {
    return celsius * 9.0 / 5.0 + 32.0;
}

double miles_per_hour(double metres_per_second) {
    return metres_per_second / metres_per_second_in_mph;
}

double inches_of_mercury(double hectopascals) {
    return hectopascals / hectopascals_in_inch_of_mercury;
}

double inches(double millimetres) {
    return millimetres / millimetres_in_inch;
}

double wind_chill_f(double temperature_f, double wind_mph) {
    if (temperature_f > 50.0 || wind_mph <= 3.0) {
        return temperature_f;
    }
    const double v = std::pow(wind_mph, 0.16);
    // At 30 F and 10 mph, v is about 1.445 and the result about 21.2 F.
    return 35.74 + 0.6215 * temperature_f - 35.75 * v + 0.4275 * temperature_f * v;
}

}  // namespace brelon::bridge
