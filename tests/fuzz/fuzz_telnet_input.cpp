// Any wire bytes from a telnet client, cut into reads anywhere: the compression filter passes
// the same bytes however the stream is cut, never more than twice what came, and nothing it
// passes would be taken out again (no compression marker gets through).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/telnet_compression_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using brelon::platform::TelnetCompressionFilter;
    if (size == 0) {
        return 0;
    }
    // The first byte picks the reads' length (1-256); the rest is the stream.
    const std::size_t read_size = std::size_t{data[0]} + 1;
    const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string whole;
    TelnetCompressionFilter{}.filter(wire, whole);
    std::string cut;
    TelnetCompressionFilter in_reads;
    for (std::size_t at = 0; at < wire.size(); at += read_size) {
        in_reads.filter(wire.substr(at, read_size), cut);
    }
    std::string again;
    TelnetCompressionFilter{}.filter(whole, again);
    if (cut != whole || whole.size() > 2 * wire.size() || again != whole) {
        __builtin_trap();
    }
    return 0;
}
