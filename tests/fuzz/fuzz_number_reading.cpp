// The number reading on any text: a value, and fields that either take it or overflow.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "config/door_config.h"
#include "platform/failures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brelon;
    double value = config::read_number(std::string_view(reinterpret_cast<const char*>(data), size));
    if (std::isnan(value)) {
        __builtin_trap();
    }
    try {
        int16_t narrow = config::to_int16(value);
        if (std::fabs(narrow - value) > 0.5) {
            __builtin_trap();
        }
    } catch (const platform::RunTimeFailure&) {
    }
    try {
        config::to_int32(value);
    } catch (const platform::RunTimeFailure&) {
    }
    return 0;
}
