// Takes a client's request to compress its side of a telnet stream out of the wire bytes, so
// that the protocol library never starts inflating a stream the program did not agree to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brelon::platform {

// The option a client names to compress what it sends (IAC SB 86 IAC SE, then a zlib stream).
inline constexpr unsigned char telnet_compress2_option = 86;

// Removes every IAC SB 86 ... IAC SE from a wire stream fed in pieces; all else passes as it
// came. It follows the stream as the protocol library reads it (IAC IAC is a data byte, inside
// a subnegotiation too; there, IAC followed by anything but SE or IAC ends the subnegotiation,
// passed on with an SE, and starts a command), so that 0xFF bytes in data never start a marker.
// A marker that never ends drops the rest.
class TelnetCompressionFilter {
  public:
    // Appends to `out` what of `wire` passes; an IAC or IAC SB at the end is held until the
    // byte that says what it starts.
    void filter(std::string_view wire, std::string& out);

  private:
    enum class Where : uint8_t {
        data,
        data_iac,  // IAC held
        sb_start,  // IAC SB held, the option comes next
        sb,        // in another option's subnegotiation
        sb_iac,    // IAC held
        marker,    // in a compression marker: dropped
        marker_iac,
    };
    void take(unsigned char byte, std::string& out);
    void end_subnegotiation_at_command(unsigned char byte, std::string& out);

    Where where_ = Where::data;
};

}  // namespace brelon::platform
