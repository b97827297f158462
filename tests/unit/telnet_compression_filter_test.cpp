// The compression filter as a table of wire streams: what passes and what is taken out, whole
// and cut into two reads at every byte.
#include "platform/telnet_compression_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace brelon::testing {
namespace {

using namespace std::string_literals;

// The one filter lives through the whole list of reads, so a marker begun in one read can still be
// ended by a later one. A new filter for each read would lose that state and the cut cases would
// fail.
std::string filtered(const std::vector<std::string_view>& reads) {
    platform::TelnetCompressionFilter filter;
    std::string out;
    for (const std::string_view read : reads) {
        filter.filter(read, out);
    }
    return out;
}

TEST(TelnetCompressionFilter, TakesOutCompressionMarkersAndPassesAllElseAtAnyCut) {
    const struct {
        const char* what;
        // A wire with a zero byte in it needs the s suffix: built from a plain literal, the string
        // would end at that zero.
        std::string wire;
        std::string passed;
    } cases[] = {
        {"a marker between data", "a\xff\xfa\x56\xff\xf0z", "az"},
        {"a marker with content and a doubled 0xFF in it", "a\xff\xfa\x56x\xff\xffy\xff\xf0z",
         "az"},
        {"the stream after a marker is what it is", "\xff\xfa\x56\xff\xf0\x78\x9c\xff\xfd\x56"s,
         "\x78\x9c\xff\xfd\x56"s},
        {"a doubled 0xFF in data is data", "\xff\xff\xfa\x56\xff\xf0"s,
         "\xff\xff\xfa\x56\xff\xf0"s},
        {"another option's subnegotiation", "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s,
         "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s},
        {"a marker's bytes inside another subnegotiation",
         "\xff\xfa\x18\xff\xff\xfa\x56\xff\xff\xf0\xff\xf0"s,
         "\xff\xfa\x18\xff\xff\xfa\x56\xff\xff\xf0\xff\xf0"s},
        {"a subnegotiation cut by a command that starts a marker",
         "\xff\xfa\x18x\xff\xfa\x56\xff\xf0y"s, "\xff\xfa\x18x\xff\xf0y"},
        {"a marker cut by a command", "\xff\xfa\x56x\xff\xfb\x01y", "\xff\xfb\x01y"},
        {"option 255's subnegotiation", "\xff\xfa\xff\x56\xff\xf0", "\xff\xfa\xff\x56\xff\xf0"},
        {"commands and negotiations", "\xff\xfd\x56\xff\xf1\xff\xfb\x56"s,
         "\xff\xfd\x56\xff\xf1\xff\xfb\x56"s},
        {"a marker never ended drops the rest", "a\xff\xfa\x56zzz\xff\xff", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filtered({c.wire}), c.passed) << c.what;
        // Starting at 1 and stopping before the size keeps both reads non-empty. The first case
        // has 7 bytes, so it is cut after 1 to 6 of them.
        for (std::size_t cut = 1; cut < c.wire.size(); ++cut) {
            const std::string_view wire = c.wire;
            EXPECT_EQ(filtered({wire.substr(0, cut), wire.substr(cut)}), c.passed)
                << c.what << ", cut after " << cut;
        }
    }
}

TEST(TelnetCompressionFilter, AMarkerSplitIntoSingleBytesIsTakenOut) {
    // The literal is split before the e because e is a hex digit and would otherwise be read as
    // part of the \xf0 escape.
    const std::string wire =
        "k\xff\xfa\x56\xff\xf0"
        "e"s;
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        // The view is made before substr, so the pieces point into wire. A substr of the string
        // itself would be a temporary and leave them dangling.
        bytes.push_back(std::string_view(wire).substr(i, 1));
    }
    EXPECT_EQ(filtered(bytes), "ke");
}

}  // namespace
}  // namespace brelon::testing
