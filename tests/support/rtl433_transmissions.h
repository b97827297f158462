// Radio transmissions built byte for byte for rtl_433's "verify decoding of demodulated test
// data" option (-y), so tests run the real rtl_433 on readings of their choosing.
#pragma once

#include <string>

namespace brelon::testing {

inline constexpr const char* rtl_433 = "/usr/bin/rtl_433";

// A Bresser 5-in-1 outdoor unit's readings, in the units its radio carries them.
struct Bresser5in1 {
    int id = 0;
    int temperature_tenths_c = 0;
    int humidity = 0;
    int gust_tenths_m_s = 0;
    int average_tenths_m_s = 0;
    int direction_sixteenths = 0;
    int rain_tenths_mm = 0;
};

// A winter afternoon on the roof: -3.7 C, 88 %, 7.5 m/s gusting 12.3 from the SW, 123.4 mm
// on the rain counter.
inline constexpr Bresser5in1 roof_unit{.id = 108,
                                       .temperature_tenths_c = -37,
                                       .humidity = 88,
                                       .gust_tenths_m_s = 123,
                                       .average_tenths_m_s = 75,
                                       .direction_sixteenths = 10,
                                       .rain_tenths_mm = 1234};

// The unit's transmission as rtl_433 -y takes it ("{BITS}HEX").
std::string transmission(const Bresser5in1& unit);
// A Fine Offset WH25 (indoor temperature, humidity and station pressure) transmission.
std::string wh25_transmission(int id, int temperature_tenths_c, int humidity, int tenths_hpa);
// rtl_433's command line for one transmission, JSON out, unix times, the two decoders only.
std::string rtl433_command(const std::string& transmission);

}  // namespace brelon::testing
