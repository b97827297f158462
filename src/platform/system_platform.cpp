#include "platform/system_platform.h"

#include <unistd.h>

#include "platform/station_lock.h"
#include "platform/system_endpoints.h"
#include "platform/terminal_keyboard.h"

namespace brelon::platform {

namespace {

std::unique_ptr<Keyboard> open_keyboard(const Environment& environment, Watched watched) {
    // A TerminalKeyboard changes the terminal's modes as soon as it is made, so none may be made
    // on a standard input that carries a port.
    if (watched == Watched::by_nobody || stdio_serves_a_port(environment)) {
        return std::make_unique<NoKeyboard>();
    }
    return std::make_unique<TerminalKeyboard>(STDIN_FILENO);
}

std::unique_ptr<Console> open_console(const Environment& environment,
                                      AnsiConsole::Controls off_terminal, Watched watched) {
    if (watched == Watched::by_nobody) {
        return std::make_unique<NullConsole>();
    }
    return open_local_console(environment, off_terminal);
}

}  // namespace

// Members are built in the order the class declares them, whatever this list says: environment_
// has to come before log_, console_, keyboard_ and opener_, which are made from it.
SystemPlatform::SystemPlatform(std::string_view program, AnsiConsole::Controls off_terminal,
                               Watched watched)
    : log_(open_log(environment_, program)),
      console_(open_console(environment_, off_terminal, watched)),
      keyboard_(open_keyboard(environment_, watched)),
      platform_{*console_, *keyboard_, clock_, files_, environment_, signals_, *log_.log},
      opener_(std::make_unique<SystemEndpointOpener>(lock_directory(environment_))) {}

}  // namespace brelon::platform
