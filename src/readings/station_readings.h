// What the query sequence kept of the station's answers: the station date and one reply text
// per stored command, named by the command ("ATRTO"). Filled once, then only read.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace brelon::readings {

// A reply as it is kept: every control byte (0-31 and 127) becomes '?', so no text from the
// station can ever act on the caller's terminal or the console.
std::string kept_reply_text(std::string_view reply);

struct StationReadings {
    std::string station_date;
    std::map<std::string, std::string, std::less<>> replies;

    // The stored reply to `command`; empty when none was stored.
    std::string_view reply(std::string_view command) const {
        auto found = replies.find(command);
        return found == replies.end() ? std::string_view{} : std::string_view{found->second};
    }
};

}  // namespace brelon::readings
