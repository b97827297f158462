// Code page 437 text, the station's and the door's, as UTF-8 for screens and for documents that
// other software reads, and back (glibc's iconv does the converting), and as seven-bit ASCII
// for screens that show neither.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace brelon::platform {

// Each byte as the UTF-8 form of its code page 437 character. Lossless: cp437_from_utf8 gives
// the bytes back. Throws std::runtime_error when iconv has no code page 437.
std::string utf8_from_cp437(std::string_view cp437);

// Each character of valid UTF-8 text as its code page 437 byte; a character code page 437
// lacks, or a byte that is not UTF-8, becomes '?'. Throws std::runtime_error when iconv has
// no code page 437.
std::string cp437_from_utf8(std::string_view utf8);

// The UTF-8 form of every code page 437 byte, indexed by the byte, from one conversion; the
// codes 0-31 and 127 come out as themselves. Throws std::runtime_error when iconv has no code
// page 437.
std::array<std::string, 256> utf8_of_each_cp437_byte();

// Each byte from 128 up as the ASCII character that keeps a frame's shape, one for one so that
// every column stays where it is: double horizontals '=', single horizontals '-', verticals '|',
// every other corner and junction '+', the degree sign a blank, anything else '?'. Bytes below
// 128 stay as they are.
std::string ascii_from_cp437(std::string_view cp437);

}  // namespace brelon::platform
