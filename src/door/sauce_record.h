// The SAUCE00 record ANSI art files end with, after an EOF byte (26): the title, the date and
// the size, type and columns and lines that ANSI viewers and BBS file displays go by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brelon::door {

inline constexpr std::size_t sauce_record_size = 128;
inline constexpr char end_of_file_byte = '\x1a';

struct SauceFields {
    std::string_view title;       // cut to 35 characters
    std::string_view date;        // CCYYMMDD
    std::uint32_t file_size = 0;  // the bytes before the EOF byte
    std::uint16_t columns = 80;
    std::uint16_t lines = 0;
};

// The 128 bytes of the record for an ANSI text file (DataType 1, FileType 1): text fields
// padded with blanks, numbers little-endian, no comments, no flags, no font name.
std::string sauce_record(const SauceFields& fields);

// `text` as an ANSI file ends: the EOF byte and the record, its file size the size of `text`.
std::string with_sauce_record(std::string text, std::string_view title, std::string_view date,
                              std::uint16_t lines);

}  // namespace brelon::door
