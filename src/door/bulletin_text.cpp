#include "door/bulletin_text.h"

#include <algorithm>

#include "door/terminal.h"

namespace brelon::door {

void BulletinText::write_text(std::string_view text) {
    if (!plain_) {
        const auto entry = std::find_if(colour_table.begin(), colour_table.end(),
                                        [&](const ColourEntry& e) { return e.colour == colour_; });
        // Normal has no sequence of its own: the door leaves the colour as it was.
        if (entry != colour_table.end() && !entry->caller_sequence.empty() &&
            entry->caller_sequence != sent_colour_) {
            sent_colour_ = entry->caller_sequence;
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
