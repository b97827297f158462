// One line a station server answers on (a TCP connection or a pty's master): its own command
// stream, the replies it is owed and not yet sent, and when a byte last went either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "station_protocol/lines.h"

namespace brelon::station_protocol {

class Answerer {
  public:
    virtual ~Answerer() = default;
    // The reply line to `command`, without its ending.
    virtual std::string answer(std::string_view command) = 0;
};

struct ConnectionRules {
    CommandBound command_bound{64, Overlong::discard};
    LineEnding ending = LineEnding::cr_lf;
    int64_t quiet_close_ms = 60'000;     // without a byte either way this long, it is closed
    std::size_t owed_bound = 64 * 1024;  // owed more than this, its reader is too slow
};

// Why a connection is to be closed, or that it stays open.
enum class LineState { open, peer_closed, failed, over_bound, quiet };

std::string_view line_state_text(LineState state);

class Connection {
  public:
    // `rules` outlives the connection.
    Connection(platform::Descriptor fd, const ConnectionRules& rules, int64_t now_ms);

    int fd() const { return fd_.get(); }
    // What to wait for: input always, room to write while something is owed.
    short events() const;
    // Reads what has come (one read, so that no line holds the others) and answers each
    // command it ends, sending what it can at once.
    LineState receive(Answerer& answerer, int64_t now_ms);
    // Sends what is owed as far as the line takes it without waiting.
    LineState send_owed(int64_t now_ms);
    // When it has been quiet for the rules' quiet time.
    int64_t quiet_deadline_ms() const { return last_active_ms_ + rules_.quiet_close_ms; }
    // Forgets what is owed and a command begun (a pty whose reader went away), and starts its
    // quiet time again.
    void forget(int64_t now_ms);
    std::size_t owed() const { return owed_.size() - sent_; }
    // Command lines thrown away for their length so far.
    std::size_t overlong_lines() const { return overlong_lines_; }

  private:
    platform::Descriptor fd_;
    const ConnectionRules& rules_;
    CommandLines commands_;
    std::string owed_;
    std::size_t sent_ = 0;  // of owed_, already written
    int64_t last_active_ms_;
    std::size_t overlong_lines_ = 0;
};

}  // namespace brelon::station_protocol
