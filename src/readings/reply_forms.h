// The form of each reply the door reads from the station: what makes a reply its command's
// answer rather than noise. The door checks the station's replies against it; the bridge writes
// its replies in it.
#pragma once

#include <cstddef>
#include <string_view>

namespace brelon::readings {

enum class SignStyle {
    none,            // "045": never below zero
    minus_in_width,  // "088", "-05": a minus takes the first digit's place
    always,          // "+002", "-013": a sign, then the digits
};

struct NumberForm {
    int digits = 3;
    SignStyle sign = SignStyle::none;
};

enum class Shape {
    reading,  // tag, number, unit mark, extremes' time; or tag and the no-data mark
    wind,     // as a reading, with " DDD" (degrees it blows from) after the speed
    time,     // HH:MM:SS
    date,     // YY/MM/DD
    letter,   // one letter
};

struct ReplyForm {
    std::string_view command;  // exactly, case included
    Shape shape;
    std::string_view tag;  // what the reply starts with
    NumberForm number;     // the reading; the speed of a wind
    // The unit marks that may follow the number (a wind's direction): the letters the report
    // looks for in the reply to show another unit.
    std::string_view unit_marks;
    bool timed = false;  // an extreme: " MM/DD HH:MM:SS" of when it was reached follows
};

// A wind's direction in degrees, after its speed and a blank.
inline constexpr NumberForm wind_direction{3, SignStyle::none};

// The form of `command`'s reply; nullptr for a command whose reply has no fixed form (the
// set-up commands, whose replies nothing reads).
const ReplyForm* reply_form(std::string_view command);

// Whether `reply` has `form`, exactly: nothing before or after it.
bool has_form(const ReplyForm& form, std::string_view reply);

// The fewest bytes still to come, the closing CR counted, before a reply that begins with
// `so_far` can have `form`; 1 when no reply of the form begins so. A read may sleep until that
// many have come without ever sleeping past the end of a reply in form.
std::size_t reply_bytes_due(const ReplyForm& form, std::string_view so_far);

}  // namespace brelon::readings
