// Any bytes as a stored readings document: parsing never fails but with a reason, and what it
// gives back keeps the bounds and the control-byte rule of a station's replies, and survives
// being written and read again unchanged.
#include <cstdint>
#include <string_view>

#include "station/exchange.h"
#include "store/readings_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brelon;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const store::ReadOutcome outcome = store::parse_readings_document(text);
    if (!outcome.readings) {
        if (outcome.reason.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    for (const auto& [command, reply] : outcome.readings->readings.replies) {
        if (reply.size() > station::reply_bound) {
            __builtin_trap();
        }
        for (char c : reply) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 32 || byte == 127) {
                __builtin_trap();
            }
        }
    }
    const store::ReadOutcome again =
        store::parse_readings_document(store::readings_document(*outcome.readings));
    if (!again.readings || again.readings->readings.replies != outcome.readings->readings.replies ||
        again.readings->readings.station_date != outcome.readings->readings.station_date) {
        __builtin_trap();
    }
    return 0;
}
