#include "bridge/sensor_event.h"

#include <array>

namespace brelon::bridge {

namespace {

constexpr std::array<std::string_view, skip_reason_count> skip_reason_texts = {
    "not a JSON object",
    "not a reading of rtl_433 or weewx",
    "time not readable",
    "value not a number",
    "unit not known",
    "value outside physical bounds",
    "time more than 10 minutes ahead of the clock",
    "time older than the readings kept",
    "rain total ran backwards (a new counter)",
    "line longer than 64 KiB",
};

}  // namespace

std::string_view skip_reason_text(SkipReason reason) {
    return skip_reason_texts[static_cast<std::size_t>(reason)];
}

}  // namespace brelon::bridge
