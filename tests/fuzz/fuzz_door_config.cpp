// Any bytes as BRELON.CFG: the reader ends in a result, an overflow or a line too long for
// string space, nothing else.
#include <cstdint>
#include <string_view>

#include "config/door_config.h"
#include "platform/failures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brelon;
    platform::MemoryTextFile file(std::string_view(reinterpret_cast<const char*>(data), size));
    config::DoorConfig config;
    try {
        while (auto line = file.read_line()) {
            config::apply_door_config_line(*line, config);
        }
        config::door_config_complete(config);
    } catch (const platform::RunTimeFailure& failure) {
        if (failure.number() != platform::failure::overflow &&
            failure.number() != platform::failure::out_of_string_space) {
            __builtin_trap();
        }
    }
    return 0;
}
