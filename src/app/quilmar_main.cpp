// The reset utility: sends the commands of QUILMAR.CFG to the weather station.
#include <iostream>

#include "platform/system_platform.h"
#include "reset/reset_options.h"
#include "reset/reset_utility.h"
#include "station/serial_kit.h"

int main(int argc, char** argv) {
    using namespace brelon;
    if (std::optional<int> status = reset::answer_command_line(
            std::span<const char* const>(argv, argc), std::cout, std::cerr)) {
        return *status;
    }
    // Cron mails and logs read quilmar's output as text: controls only on a terminal.
    platform::SystemPlatform system("quilmar", platform::AnsiConsole::Controls::left_out);
    platform::Platform& p = system.platform();
    station::SerialKit kit(p.console, p.environment, system.endpoint_opener(), p.clock,
                           system.signals());
    kit.set_log(p.log);
    return reset::run_reset_utility(p, kit, system.log_lines_lost_notice());
}
