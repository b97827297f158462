#include "support/rtl433_transmissions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace brelon::testing {

namespace {

int bcd2(int value) {
    return (value / 10 % 10) << 4 | value % 10;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace

// A Bresser 5-in-1 transmission: the sync word, then 13 bytes inverted and the same 13 bytes
// as they are. Speeds, temperature and rain in tenths; the direction in sixteenths of a turn.
std::string transmission(const Bresser5in1& b) {
    std::vector<uint8_t> data(13);
    const int temperature = std::abs(b.temperature_tenths_c);
    data[1] = static_cast<uint8_t>(b.id);
    data[2] = 0x80;  // an outdoor unit running for more than an hour
    data[3] = static_cast<uint8_t>(b.gust_tenths_m_s & 0xff);
    data[4] = static_cast<uint8_t>(b.direction_sixteenths << 4 | (b.gust_tenths_m_s >> 8 & 0x0f));
    data[5] = static_cast<uint8_t>(bcd2(b.average_tenths_m_s));
    data[6] = static_cast<uint8_t>(0x10 | b.average_tenths_m_s / 100 % 10);
    data[7] = static_cast<uint8_t>(bcd2(temperature));
    data[8] = static_cast<uint8_t>(temperature / 100 % 10);
    data[9] = static_cast<uint8_t>(bcd2(b.humidity));
    data[10] = static_cast<uint8_t>(bcd2(b.rain_tenths_mm));
    data[11] = static_cast<uint8_t>(bcd2(b.rain_tenths_mm / 100));
    data[12] = b.temperature_tenths_c < 0 ? 0x01 : 0x00;
    int bits = 0;
    for (std::size_t i = 1; i < data.size(); ++i) {
        bits += __builtin_popcount(data[i]);
    }
    data[0] = static_cast<uint8_t>(bits);
    std::vector<uint8_t> message = {0xaa, 0xaa, 0xaa, 0x2d, 0xd4};
    for (const uint8_t byte : data) {
        message.push_back(static_cast<uint8_t>(~byte));
    }
    message.insert(message.end(), data.begin(), data.end());
    message.push_back(0);
    return "{" + std::to_string(message.size() * 8) + "}" + hex(message);
}

// A Fine Offset WH25 transmission: a long lead-in, the sync word, type and id, temperature
// (tenths above -40 C), humidity, station pressure in tenths of hPa, a sum and a nibble-swapped
// XOR of the six bytes.
std::string wh25_transmission(int id, int temperature_tenths_c, int humidity, int tenths_hpa) {
    const int temperature = temperature_tenths_c + 400;
    std::vector<uint8_t> data = {
        static_cast<uint8_t>(0xe0 | id >> 4),
        static_cast<uint8_t>((id & 0x0f) << 4 | temperature >> 8),
        static_cast<uint8_t>(temperature & 0xff),
        static_cast<uint8_t>(humidity),
        static_cast<uint8_t>(tenths_hpa >> 8),
        static_cast<uint8_t>(tenths_hpa & 0xff),
    };
    uint8_t sum = 0;
    uint8_t xored = 0;
    for (const uint8_t byte : data) {
        sum = static_cast<uint8_t>(sum + byte);
        xored ^= byte;
    }
    data.push_back(sum);
    data.push_back(static_cast<uint8_t>((xored & 0x0f) << 4 | xored >> 4));
    std::vector<uint8_t> message(48, 0);
    message.insert(message.end(), {0xaa, 0xaa, 0xaa, 0x2d, 0xd4});
    message.insert(message.end(), data.begin(), data.end());
    return "{" + std::to_string(message.size() * 8) + "}" + hex(message);
}

// rtl_433's command line for one transmission, as the bridge's documentation gives it.
std::string rtl433_command(const std::string& transmission) {
    return std::string(rtl_433) + " -F json -M time:unix -R 119 -R 78 -y " + transmission;
}

}  // namespace brelon::testing
