// Standard input and output as the line, the way Unix BBS software hands a door its caller.
#include <termios.h>
#include <unistd.h>

#include "platform/stream_endpoint.h"
#include "platform/system_endpoints.h"

namespace brelon::platform {

StdioTerminal::~StdioTerminal() {
    if (saved_valid_) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
}

void StdioTerminal::make_raw() {
    termios current{};
    if (::tcgetattr(STDIN_FILENO, &current) != 0) {
        return;  // not a terminal: a pipe or socket needs no modes
    }
    if (!saved_valid_) {
        saved_ = current;
    }
    termios raw = current;
    cfmakeraw(&raw);
    raw.c_cflag = current.c_cflag;  // framing and rate are the BBS's
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        saved_valid_ = true;
    }
}

namespace {

// Descriptors 0 and 1 belong to the BBS: they stay open, and their modes are the terminal's
// business, not the endpoint's.
class StdioEndpoint final : public StreamEndpoint {
  public:
    explicit StdioEndpoint(StdioTerminal& terminal)
        : StreamEndpoint(STDIN_FILENO, STDOUT_FILENO, true) {
        terminal.make_raw();
    }
};

}  // namespace

std::unique_ptr<Endpoint> open_stdio_endpoint(StdioTerminal& terminal) {
    return std::make_unique<StdioEndpoint>(terminal);
}

}  // namespace brelon::platform
