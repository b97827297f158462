#include "door/bulletin_text.h"

#include "door/terminal.h"

namespace brelon::door {

void BulletinText::write_text(std::string_view text) {
    if (!plain_) {
        // Normal has no sequence of its own: the door leaves the colour as it was.
        const std::string_view sequence = colour_entry(colour_).caller_sequence;
        if (!sequence.empty() && sequence != sent_colour_) {
            sent_colour_ = sequence;
            text_ += sent_colour_;
        }
    }
    text_ += caller_text(text, charset_);
}

void BulletinText::end_line() {
    text_ += "\r\n";
    ++lines_;
}

std::string BulletinText::text() const {
    return sent_colour_.empty() ? text_ : text_ + std::string(colours_reset);
}

}  // namespace brelon::door
