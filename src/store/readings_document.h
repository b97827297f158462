// The readings document: the JSON text a readings store holds, written by the door and read
// back by every node and by other weather software (docs/readings.md describes it). Replies
// travel as UTF-8 and come back as the station's code page 437 bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "store/stored_readings.h"

namespace brelon::store {

inline constexpr std::string_view document_format = "brelon-readings";
inline constexpr int document_version = 1;
// A longer text is not a readings document. Every document the door writes fits: 40 texts of
// 1024 characters, none longer than 6 bytes in JSON, with room to spare.
inline constexpr std::size_t document_bound = 256 * 1024;

// The document of `stored`: the station date, the ATRT reply as the station time, each stored
// reply of a command the door's query list keeps, and the main readings derived from them.
// Throws std::runtime_error when iconv cannot convert code page 437, and when the document would
// be longer than document_bound (readings the door never holds).
std::string readings_document(const StoredReadings& stored);

// The readings a document holds, treated as outside input: only the replies of the door's
// query list are taken, each cut to station::reply_bound characters with every byte 0-31 and
// 127 made '?', as a reply from the station is kept (the station date likewise). A text that
// is not JSON, not of this format and version, or lacks the taken time, the station date or
// the replies gives no readings and a "not parseable: " reason.
ReadOutcome parse_readings_document(std::string_view text);

// "2026-12-22T19:30:00Z": UTC, whole seconds (a fraction is dropped).
std::string utc_time_text(std::chrono::system_clock::time_point time);
// The time of exactly that form, a valid date and time of day; nullopt otherwise, and for a
// time the system clock cannot hold.
std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text);

}  // namespace brelon::store
