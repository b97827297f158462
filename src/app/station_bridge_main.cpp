// station-bridge: answers the weather station's commands from the readings of rtl_433 or weewx.
#include <iostream>

#include "bridge/bridge_options.h"
#include "bridge/bridge_service.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/log.h"

int main(int argc, char** argv) {
    using namespace brelon;
    // Before anything else, so no signal is missed; Ctrl-C ends a bridge run by hand.
    platform::SignalWatch signals(platform::SignalWatch::Interrupt::ends);
    // The program's name is skipped, so the parser sees only what the user typed.
    const bridge::BridgeOptions options =
        bridge::parse_bridge_options(std::span<const char* const>(argv + 1, argc - 1));
    switch (options.action) {
        case bridge::BridgeOptions::Action::show_help:
            std::cout << bridge::bridge_usage();
            return 0;
        case bridge::BridgeOptions::Action::show_version:
            std::cout << bridge::bridge_version_line() << "\n";
            return 0;
        case bridge::BridgeOptions::Action::refuse:
            std::cerr << platform::command_line_refusal("station-bridge", options.error);
            return platform::command_line_refused;
        // The only action that goes on past the switch; the others return before a log is opened.
        case bridge::BridgeOptions::Action::run:
            break;
    }
    platform::ProcessEnvironment environment;
    const platform::OpenedLog log = platform::open_log(environment, "station-bridge");
    // Lost log lines do not stop the bridge: the notice goes to standard error and the run goes
    // on.
    if (!log.lines_lost_notice.empty()) {
        std::cerr << "station-bridge:" << log.lines_lost_notice << "\n";
    }
    platform::SystemClock clock;
    // The clock, the log and the signal watch are locals of main, so they last until run_bridge
    // has returned its exit status.
    bridge::BridgeSurroundings around{clock, *log.log, signals, std::cout, std::cerr};
    return bridge::run_bridge(options, around);
}
