// The station's default answers: one summer afternoon, every reading consistent with the
// others, in the forms the door's report cuts its fields from.
#include <cstdlib>
#include <fstream>

#include "station_sim.h"

namespace brelon::station_sim {

namespace {

// Both views point at string literals, which live for the whole program, so the table can be
// constexpr and owns nothing.
struct DefaultReply {
    std::string_view command;
    std::string_view reply;
};

// Readings: characters 2 on (current values) or 3-6 / 3-5 (extremes and rates), then for the
// extremes " MM/DD HH:MM:SS"; wind: speed in characters 2-4, direction in 6-8.
constexpr DefaultReply default_replies[] = {
    {"ATRT", "13:45:02"},
    {"ATEC", "OK"},
    {"ATLC", "OK"},
    {"ATVD/", "OK"},
    {"ATVT:", "OK"},
    {"ATRD", "95/07/14"},
    {"ATRA", "N"},
    {"ATRB", "B2999"},
    {"ATRBH", "BH3012 07/14 06:12:40"},
    {"ATRBL", "BL2999 07/14 13:44:30"},
    {"ATRBR", "BR-004"},
    {"ATRBr", "Br-013"},
    {"ATRHO", "H045"},
    {"ATRHOH", "HH078 07/14 05:40:11"},
    {"ATRHOL", "HL044 07/14 13:21:08"},
    {"ATRHOR", "HR-03"},
    {"ATRHOr", "Hr-12"},
    {"ATRHI", "H038"},
    {"ATRHIH", "HH041 07/14 07:02:55"},
    {"ATRHIL", "HL036 07/14 12:58:30"},
    {"ATRHIR", "HR+00"},
    {"ATRHIr", "Hr-01"},
    {"ATRR", "R1234"},
    {"ATRRR", "RR0000"},
    {"ATRRI", "RI0012"},
    {"ATRTO", "T088"},
    {"ATRTOH", "TH+091 07/14 13:02:45"},
    {"ATRTOL", "TL+068 07/14 05:51:20"},
    {"ATRTOR", "TR+002"},
    {"ATRTOr", "Tr+011"},
    {"ATRTI", "T074"},
    {"ATRTIH", "TH+076 07/14 12:30:00"},
    {"ATRTIL", "TL+071 07/14 04:15:00"},
    {"ATRTIR", "TR+001"},
    {"ATRTIr", "Tr+003"},
    {"ATRWA", "W008 225"},
    {"ATRWAH", "W021 270 07/14 12:10:33"},
    {"ATRWAL", "W000 000 07/14 03:05:00"},
    {"ATRWCA", "WC088"},
    {"ATRWCG", "WC088"},
    {"ATRWG", "W014 230"},
    {"ATRWGH", "W032 265 07/14 12:12:07"},
    {"ATRWGL", "W002 180 07/14 03:40:00"},
};

// Stands in only for a command with no entry; an entry whose reply is empty is still found and
// returned empty.
constexpr std::string_view unknown_reply = "OK";

struct Escape {
    char letter;
    char byte;
};

// Letters must stay distinct: the loop in unescape does not stop at a match, so a repeated letter
// would add two bytes and skip one character too many.
constexpr Escape escapes[] = {{'r', '\r'}, {'n', '\n'}, {'t', '\t'}, {'\\', '\\'}};

}  // namespace

// Works in one pass from left to right and never rereads its output: a doubled backslash followed
// by x41 gives one backslash and then the plain text x41.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Copied before the loop, because a match moves i forward.
        const char letter = text[i + 1];
        bool done = false;
        for (const Escape& escape : escapes) {
            if (escape.letter == letter) {
                out += escape.byte;
                ++i;
                done = true;
            }
        }
        // Both digits must lie inside the text: for \x41 at i = 0 the last digit is at index 3, so
        // the size must be at least 4.
        if (!done && letter == 'x' && i + 3 < text.size()) {
            const std::string hex(text.substr(i + 2, 2));
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            // strtol has to use up both characters; \x4g stops after the 4 and falls through to be
            // kept as text. \x41 gives 65, the letter A, and i moves on by 3, with the loop's own
            // step making 4.
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(value);
                i += 3;
                done = true;
            }
        }
        // For an unknown escape only the backslash is added here; the next round copies the letter
        // after it.
        if (!done) {
            out += text[i];
        }
    }
    return out;
}

ReplyTable::ReplyTable() {
    for (const DefaultReply& entry : default_replies) {
        replies_[std::string(entry.command)] = entry.reply;
    }
}

// Entries go over those already in the table, so commands the file leaves out keep their replies,
// and the last of several lines for one command wins.
bool ReplyTable::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened as binary, so the CR of a CR LF ending is still here. An escaped \r
        // is two plain characters at this point and survives.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            replies_[line] = "";
        } else {
            // Only the first tab divides the line; later ones belong to the reply. The command is
            // taken literally, without escapes.
            replies_[line.substr(0, tab)] = unescape(std::string_view(line).substr(tab + 1));
        }
    }
    return true;
}

// The match is exact: ATRBR gives BR-004 by default, but ATRBr gives Br-013.
std::string ReplyTable::reply(const std::string& command) const {
    auto found = replies_.find(command);
    return found == replies_.end() ? std::string(unknown_reply) : found->second;
}

}  // namespace brelon::station_sim
