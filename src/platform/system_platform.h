// The real platform of one program run, built in the order the programs need: the signal watch
// before anything else, then the console, the keyboard, the clock and the current directory, and
// the endpoint opener with the lock directory the environment names.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/endpoint.h"
#include "platform/platform.h"

namespace brelon::platform {

// Whether anyone watches the program run: a program run by a timer neither shows nor reads
// anything on its terminal, and leaves it alone.
enum class Watched { at_console, by_nobody };

class SystemPlatform {
  public:
    // `program` names the program in its log lines; `off_terminal` says whether a console
    // that is not on a terminal still writes the terminal's controls. Watched by nobody, the
    // console shows nothing and there is no keyboard.
    explicit SystemPlatform(std::string_view program,
                            AnsiConsole::Controls off_terminal = AnsiConsole::Controls::written,
                            Watched watched = Watched::at_console);
    SystemPlatform(const SystemPlatform&) = delete;
    SystemPlatform& operator=(const SystemPlatform&) = delete;

    Platform& platform() { return platform_; }
    // The operator line to show once on the console when the log can write nowhere; empty
    // when it can.
    const std::string& log_lines_lost_notice() const { return log_.lines_lost_notice; }
    SignalWatch& signals() { return signals_; }
    EndpointOpener& endpoint_opener() { return *opener_; }

  private:
    SignalWatch signals_;
    ProcessEnvironment environment_;
    OpenedLog log_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<Keyboard> keyboard_;  // none when standard input carries a port
    SystemClock clock_;
    DirectoryFileSystem files_;
    Platform platform_;
    // Last: it gives a stdio terminal its modes back first.
    std::unique_ptr<EndpointOpener> opener_;
};

}  // namespace brelon::platform
