// The station's line protocol: command lines gathered from the bytes a line receives, and the
// reply lines sent back, framed with the station's line ending.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelon::station_protocol {

// What becomes of a command line longer than the bound: kept up to the bound and answered
// (the station's own input buffer ends there too), or thrown away whole up to its line end.
enum class Overlong { cut, discard };

struct CommandBound {
    std::size_t bytes;  // the longest command kept
    Overlong overlong;
};

// What one received byte did.
enum class Gathered {
    nothing,    // the byte joined the command, or was the LF of a CR LF
    command,    // it ended a command, which command() holds
    discarded,  // it ended a line longer than the bound, thrown away
};

// Gathers commands from the bytes received: a CR, an LF, or a CR LF ends each one.
class CommandLines {
  public:
    explicit CommandLines(CommandBound bound) : bound_(bound) {}

    Gathered take(char byte);
    // The command the last byte ended, without its ending; valid until the next take().
    const std::string& command() const { return command_; }
    // Forgets a command begun and not ended.
    void forget();

  private:
    CommandBound bound_;
    std::string command_;
    bool ended_ = false;  // command_ holds an ended command, cleared by the next byte
    bool after_cr_ = false;
    bool overlong_ = false;
};

enum class LineEnding { cr_lf, cr };

std::string_view ending_text(LineEnding ending);

// `reply` as the station sends it: the line and its ending.
std::string framed(std::string_view reply, LineEnding ending);

}  // namespace brelon::station_protocol
