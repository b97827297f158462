/*
 * Builds the texts a refused command line shows, and reads whole numbers. A reason from the small
 * builders or bad_number serves as `why` for command_line_refusal. bad_number parses the value
 * afresh with the same std::from_chars call as whole_number_within, so a change to what one
 * accepts belongs in both.
 */
#include "platform/command_line.h"

#include <charconv>

namespace brelon::platform {

std::string command_line_refusal(std::string_view program, std::string_view why) {
    std::string text(program);
    text += ": ";
    text += why;
    text += "\nTry '";
    text += program;
    text += " --help'.\n";
    return text;
}

std::string unknown_option(std::string_view option) {
    return std::string(option) + ": unknown option";
}

std::string option_needs_value(std::string_view option) {
    return std::string(option) + ": needs a value";
}

std::string option_given_twice(std::string_view option) {
    return std::string(option) + ": given twice";
}

std::string unexpected_argument(std::string_view argument) {
    return "'" + std::string(argument) + "': unexpected argument";
}

std::string bad_number(std::string_view option, std::string_view value, long lowest,
                       std::optional<long> highest) {
    std::string text = std::string(option) + ": '" + std::string(value) + "' is not ";
    long number = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // A number too large for long still has all its digits consumed, so it passes here and gets a
    // range wording; "12x" stops at the x and is refused as no number.
    if (value.empty() || stop != value.data() + value.size() ||
        error == std::errc::invalid_argument) {
        return text + "a number";
    }
    if (!highest) {
        // On overflow from_chars leaves `number` at 0, so the error is tested too: with lowest 1,
        // the comparison alone would answer "1 or more" to a huge value.
        const bool too_large = error == std::errc::result_out_of_range || number >= lowest;
        return text + (too_large ? std::string("a number this program can take")
                                 : std::to_string(lowest) + " or more");
    }
    return text + "from " + std::to_string(lowest) + " to " + std::to_string(*highest);
}

std::optional<long> whole_number_within(std::string_view text, long lowest,
                                        std::optional<long> highest) {
    long value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes a leading minus but no plus sign or blank, so "+5" and " 5" give nullopt.
    if (text.empty() || error != std::errc() || stop != text.data() + text.size() ||
        value < lowest || (highest && value > *highest)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace brelon::platform
