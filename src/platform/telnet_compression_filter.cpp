#include "platform/telnet_compression_filter.h"

namespace brelon::platform {

namespace {

constexpr unsigned char iac = 255;
constexpr unsigned char sb = 250;
constexpr unsigned char se = 240;

}  // namespace

void TelnetCompressionFilter::filter(std::string_view wire, std::string& out) {
    for (const char c : wire) {
        take(static_cast<unsigned char>(c), out);
    }
}

void TelnetCompressionFilter::take(unsigned char byte, std::string& out) {
    const char held_iac = static_cast<char>(iac);
    switch (where_) {
        case Where::data:
        case Where::sb:
            if (byte == iac) {
                where_ = where_ == Where::data ? Where::data_iac : Where::sb_iac;
                return;
            }
            break;
        case Where::data_iac:
            if (byte == sb) {
                where_ = Where::sb_start;
                return;
            }
            out.push_back(held_iac);
            where_ = Where::data;
            break;
        case Where::sb_start:
            if (byte == telnet_compress2_option) {
                where_ = Where::marker;
                return;
            }
            out.push_back(held_iac);
            out.push_back(static_cast<char>(sb));
            where_ = Where::sb;  // any byte is the option's number, 255 too
            break;
        case Where::sb_iac:
            if (byte != se && byte != iac) {
                // Ended where it stands, as by an SE: the command may be a marker.
                out.push_back(held_iac);
                out.push_back(static_cast<char>(se));
                return end_subnegotiation_at_command(byte, out);
            }
            out.push_back(held_iac);
            where_ = byte == se ? Where::data : Where::sb;
            break;
        case Where::marker:
            if (byte == iac) {
                where_ = Where::marker_iac;
            }
            return;
        case Where::marker_iac:
            if (byte != se && byte != iac) {
                return end_subnegotiation_at_command(byte, out);
            }
            where_ = byte == se ? Where::data : Where::marker;
            return;
    }
    out.push_back(static_cast<char>(byte));
}

void TelnetCompressionFilter::end_subnegotiation_at_command(unsigned char byte, std::string& out) {
    // IAC followed by neither SE nor IAC ends a subnegotiation where it stands: the IAC starts
    // a command, as it would in data.
    where_ = Where::data_iac;
    take(byte, out);
}

}  // namespace brelon::platform
