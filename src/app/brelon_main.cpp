// The door program: started by the BBS for one caller, with no arguments.
#include <unistd.h>

#include <memory>

#include "door/session.h"
#include "platform/platform.h"

namespace {
// Until the serial kit is wired in: a line on which nothing is ever sent or received.
class NoLine final : public brelon::station::SerialLine {
  public:
    int serial_data_waiting() override { return 0; }
    uint8_t serial_read_byte() override { return 0; }
    int serial_send_byte(uint8_t) override { return 1; }
    void serial_send_text(std::string_view) override {}
    int receive_descriptor() const override { return -1; }
};
}  // namespace

int main() {
    using namespace brelon;
    platform::SignalWatch signals;
    platform::ProcessEnvironment environment;
    std::unique_ptr<platform::Console> console = platform::open_local_console(environment);
    std::unique_ptr<platform::Keyboard> keyboard;
    if (platform::stdio_serves_a_port(environment)) {
        keyboard = std::make_unique<platform::NoKeyboard>();
    } else {
        keyboard = std::make_unique<platform::TerminalKeyboard>(STDIN_FILENO);
    }
    platform::SystemClock clock;
    platform::DirectoryFileSystem files;
    platform::Platform platform{*console, *keyboard, clock, files, environment, signals};

    NoLine line;
    door::Session session(platform, line);
    door::run_door(session);
    return 0;
}
