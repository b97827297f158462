// Small rules on ASCII text that every layer shares: letter case, finding a part, blanks at the
// ends, digits, and the one rule that keeps control bytes from acting on a terminal or a log.
#pragma once

#include <string>
#include <string_view>

namespace brelon::platform {

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the letters a-z and A-Z change: code page 437 bytes keep their meaning.
std::string ascii_upper_cased(std::string_view text);
std::string ascii_lower_cased(std::string_view text);
bool same_in_any_ascii_case(std::string_view a, std::string_view b);

constexpr bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// `text` without the blanks (' ', nothing else) at its ends.
std::string_view trimmed_blanks(std::string_view text);

// `text` with every control byte (0-31 and 127) made '?'.
std::string controls_as_question_marks(std::string_view text);

}  // namespace brelon::platform
