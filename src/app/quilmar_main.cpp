// The reset utility: sends the commands of QUILMAR.CFG to the weather station.
#include <unistd.h>

#include <memory>

#include "platform/endpoint.h"
#include "platform/platform.h"
#include "reset/reset_utility.h"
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
    reset::run_reset_utility(platform, kit);
    return 0;
}
