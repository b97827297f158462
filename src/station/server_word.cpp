#include "station/server_word.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace brelon::station {

namespace {

// The lines serial servers send on a connection that must wait for another one to end.
constexpr std::array<std::string_view, 1> busy_texts = {"Port already in use"};

std::string_view first_line(std::string_view heard) {
    const std::size_t start = heard.find_first_not_of("\r\n");
    if (start == std::string_view::npos) {
        return {};
    }
    heard.remove_prefix(start);
    return heard.substr(0, heard.find_first_of("\r\n"));
}

// Printable ASCII only: the log and the terminal showing it take no control or 8-bit byte.
std::string safe_for_log(std::string_view line) {
    std::string text(line.substr(0, server_text_bound));
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte >= 127) {
            c = '?';
        }
    }
    if (line.size() > server_text_bound) {
        text += "...";
    }
    return text;
}

}  // namespace

ServerWord server_word_from(std::string_view heard) {
    const std::string_view line = platform::trimmed_blanks(first_line(heard));
    if (line.empty()) {
        return {};
    }
    const bool busy = std::ranges::find(busy_texts, line) != busy_texts.end();
    return {busy ? ServerClosing::busy : ServerClosing::device_dead, safe_for_log(line)};
}

}  // namespace brelon::station
