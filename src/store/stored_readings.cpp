/*
 * Builds the outcome of a failed read or write, putting the trouble's fixed words before the
 * caller's detail, and judges by the clock whether stored readings are still young enough to use.
 */
#include "store/stored_readings.h"

#include <array>
#include <utility>

namespace brelon::store {

namespace {

constexpr std::array<std::pair<Trouble, std::string_view>, 5> trouble_words{{
    {Trouble::no_readings, "no readings: "},
    {Trouble::not_parseable, "not parseable: "},
    {Trouble::not_readable, "not readable: "},
    {Trouble::broker_unreachable, "broker unreachable: "},
    {Trouble::not_written, ""},
}};

// A trouble without a row in the table, such as none, gives the detail alone.
std::string reason_text(Trouble trouble, std::string_view detail) {
    std::string text;
    for (const auto& [kind, words] : trouble_words) {
        if (kind == trouble) {
            text = words;
        }
    }
    return text.append(detail);
}

}  // namespace

ReadOutcome read_failure(Trouble trouble, std::string_view detail) {
    return {std::nullopt, trouble, reason_text(trouble, detail)};
}

WriteOutcome write_failure(Trouble trouble, std::string_view detail) {
    return {false, trouble, reason_text(trouble, detail)};
}

bool is_fresh(std::chrono::system_clock::time_point taken,
              std::chrono::system_clock::time_point now, std::chrono::seconds max_age) {
    if (max_age <= std::chrono::seconds::zero() || taken > now) {
        return false;
    }
    // In floating seconds: the age of readings taken centuries ago, or a huge maximum age,
    // would overflow the clock's nanoseconds.
    using Seconds = std::chrono::duration<double>;
    // Each time is converted before the subtraction; converting the difference would come too
    // late, after the overflow. With a maximum of 60 s, an age of 59.9 s passes below and one of
    // exactly 60 s does not.
    const Seconds age = Seconds(now.time_since_epoch()) - Seconds(taken.time_since_epoch());
    return age < Seconds(max_age);
}

}  // namespace brelon::store
