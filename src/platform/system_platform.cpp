#include "platform/system_platform.h"

#include <unistd.h>

#include "platform/station_lock.h"
#include "platform/system_endpoints.h"
#include "platform/terminal_keyboard.h"

namespace brelon::platform {

namespace {

std::unique_ptr<Keyboard> open_keyboard(const Environment& environment) {
    if (stdio_serves_a_port(environment)) {
        return std::make_unique<NoKeyboard>();
    }
    return std::make_unique<TerminalKeyboard>(STDIN_FILENO);
}

}  // namespace

SystemPlatform::SystemPlatform(std::string_view program, AnsiConsole::Controls off_terminal)
    : log_(open_log(environment_, program)),
      console_(open_local_console(environment_, off_terminal)),
      keyboard_(open_keyboard(environment_)),
      platform_{*console_, *keyboard_, clock_, files_, environment_, signals_, *log_.log},
      opener_(std::make_unique<SystemEndpointOpener>(lock_directory(environment_))) {}

}  // namespace brelon::platform
