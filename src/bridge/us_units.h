// The station's units from the bridge's metric ones, and the wind chill the station reports.
#pragma once

namespace brelon::bridge {

double fahrenheit(double celsius);
double miles_per_hour(double metres_per_second);
double inches_of_mercury(double hectopascals);
double inches(double millimetres);

// The wind chill in degrees F of a temperature in degrees F and a wind in mph: the NWS formula
// of 2001 where it is defined (at most 50 F, more than 3 mph), else the temperature itself.
double wind_chill_f(double temperature_f, double wind_mph);

}  // namespace brelon::bridge
