// The door program: started by the BBS for one caller, with no arguments.
#include <unistd.h>

#include <memory>

#include "door/session.h"
#include "platform/endpoint.h"
#include "platform/platform.h"
#include "station/serial_kit.h"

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

    platform::SystemEndpointOpener opener;
    station::SerialKit kit(*console, environment, opener, clock, signals);
    door::Session session(platform, kit);
    session.kit = &kit;
    door::run_door(session);
    return 0;
}
