// Standard input and output as the line, the way Unix BBS software hands a door its caller.
#include <termios.h>
#include <unistd.h>

#include "platform/stream_endpoint.h"

namespace brelon::platform {

namespace {

class StdioEndpoint final : public StreamEndpoint {
  public:
    StdioEndpoint() : StreamEndpoint(STDIN_FILENO, STDOUT_FILENO, true) {
        if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios raw = saved_;
            cfmakeraw(&raw);
            raw.c_cflag = saved_.c_cflag;  // framing and rate are the BBS's
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            restore_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }
    // Descriptors 0 and 1 belong to the BBS: they stay open, in the modes they came with.
    ~StdioEndpoint() override {
        if (restore_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }

  private:
    termios saved_{};
    bool restore_ = false;
};

}  // namespace

std::unique_ptr<Endpoint> open_stdio_endpoint() {
    return std::make_unique<StdioEndpoint>();
}

}  // namespace brelon::platform
