// The door program: started by the BBS for one caller, with no arguments.
#include <unistd.h>

#include <memory>

#include "door/session.h"
#include "platform/platform.h"

int main() {
    using namespace brelon;
    platform::SignalWatch signals;
    platform::ProcessEnvironment environment;
    std::unique_ptr<platform::Console> console = platform::open_local_console(environment);
    platform::TerminalKeyboard keyboard(STDIN_FILENO);
    platform::SystemClock clock;
    platform::DirectoryFileSystem files;
    platform::Platform platform{*console, keyboard, clock, files, environment, signals};

    door::Session session(platform);
    door::run_door(session);
    return 0;
}
