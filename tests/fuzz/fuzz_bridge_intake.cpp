// Any bytes as a line of the bridge's source, as rtl_433 or weewx would send one: nothing
// crashes, and every reading the intake takes is a finite value inside its physical bounds.
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "bridge/intake.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {

struct Bounds {
    double lowest;
    double highest;
};

Bounds bounds_of(brelon::bridge::Quantity quantity) {
    using brelon::bridge::Quantity;
    switch (quantity) {
        case Quantity::outdoor_temperature:
        case Quantity::indoor_temperature:
            return {-90, 70};
        case Quantity::outdoor_humidity:
        case Quantity::indoor_humidity:
            return {0, 100};
        case Quantity::pressure:
            return {800, 1100};
        case Quantity::wind_average:
        case Quantity::wind_gust:
            return {0, 120};
        case Quantity::rain:
        case Quantity::rain_rate:
            break;
    }
    return {0, 1e9};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brelon;
    static platform::SystemClock clock;
    platform::NoLog log;
    bridge::Intake intake({}, log, clock, [](std::span<const bridge::Reading> readings) {
        for (const bridge::Reading& reading : readings) {
            const Bounds bounds = bounds_of(reading.quantity);
            if (!std::isfinite(reading.value) || reading.value < bounds.lowest ||
                reading.value > bounds.highest) {
                __builtin_trap();
            }
            if (reading.direction_deg &&
                (!std::isfinite(*reading.direction_deg) || *reading.direction_deg < 0 ||
                 *reading.direction_deg >= 360)) {
                __builtin_trap();
            }
        }
    });
    // Twice, as rtl_433 repeats a transmission.
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    intake.take_message(line);
    intake.take_message(line);
    return 0;
}
