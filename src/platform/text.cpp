/*
 * Works byte by byte on ASCII alone, without the locale, so that bytes above 127 pass unchanged.
 */
#include "platform/text.h"

#include <algorithm>

namespace brelon::platform {

std::string ascii_upper_cased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
    return upper;
}

std::string ascii_lower_cased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    return lower;
}

bool same_in_any_ascii_case(std::string_view a, std::string_view b) {
    // Given both ends, std::equal finds texts of different lengths unequal and never reads past
    // the shorter.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trimmed_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    // A view into the caller's text, not a copy: "  ab " has first 2 and last 3, so 2 characters
    // stay.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string controls_as_question_marks(std::string_view text) {
    std::string kept(text);
    for (char& c : kept) {
        // Where char is signed, a byte such as 200 would be negative, pass for less than 32 and be
        // lost.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            c = '?';
        }
    }
    return kept;
}

}  // namespace brelon::platform
