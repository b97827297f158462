/*
 * Takes a session from its outcome to the closed line. finish first winds up any station session,
 * then runs the one ending that fits the outcome, then the common ending, which closes the
 * caller's line and gives the console back its scrolling and colours. Each of these stages has its
 * own try block, so a failure in one leaves the later ones to run. Setting ending_begun at the
 * start changes how wait_seconds answers a request to end.
 */
#include "door/endings.h"

#include <string_view>

#include "door/door_port.h"
#include "door/session.h"
#include "door/station_session.h"
#include "platform/failures.h"
#include "platform/operator_line.h"

namespace brelon::door {

namespace {

// By FatalReason.
constexpr std::string_view fatal_messages[] = {
    "",
    " Unable to locate configuration file.",
    " Configuration file in wrong format.",
    " Unable to initialize DOOR FOSSIL port.",
    " Unable to initialize WEATHER FOSSIL port.",
};

void fatal_ending(Session& s) {
    platform::Console& console = s.platform.console;
    console.end_line();
    // The enumerator's value is the index, so a reason added to FatalReason needs its text at the
    // same place in the table: config_bad is 2 and picks the third entry.
    console.print(fatal_messages[static_cast<std::size_t>(s.fatal_reason)]);
    console.end_line();
    if (s.fatal_reason == FatalReason::config_missing) {
        // The BBS may have started the door anywhere: the sysop learns where it looked.
        platform::write_operator_line(console, s.platform.log,
                                      platform::missing_file_text(config::door_config_file_name,
                                                                  s.platform.files.directory()),
                                      platform::OperatorRow::at_cursor);
    }
    console.end_line();
}

void error_ending(Session& s, int number) {
    platform::Console& console = s.platform.console;
    console.print(platform::error_type_text(number));
    console.end_line();
    wait_seconds(s, 3);
}

void sorry_ending(Session& s, std::string_view why) {
    Terminal& t = s.terminal;
    t.set_colour(Colour::yellow);
    t.end_line();
    t.write_text_naming_caller(" Sorry, " + s.caller.first_name + " - " + std::string(why));
    t.end_line();
}

// The caller hung up (or a signal asked the door to end).
void carrier_lost_ending(Session& s) {
    // common_ending calls close_door_port again after this ending, so that function has to bear a
    // second call on a port already closed.
    close_door_port(s);
    platform::Console& console = s.platform.console;
    console.end_line();
    console.print(" Carrier lost ... returning to main menu.");
    console.end_line();
    console.end_line();
}

void common_ending(Session& s) {
    Terminal& t = s.terminal;
    t.state().line_counter = 0;
    t.end_line();
    t.set_colour(Colour::green);
    t.write_line("  Returning to main menu.");
    t.end_line();
    // The wait must come before close_door_port, while the line is still open for the last text to
    // go out; with no caller line there is nobody to wait for.
    if (t.caller_line() != CallerLine::none) {
        wait_seconds(s, 2);
    }
    close_door_port(s);
    s.platform.console.release_scrolling();
    s.platform.console.set_colours(7, 0);
}

void run_ending(Session& s, Ending ending, int failure_number) {
    switch (ending) {
        case Ending::fatal:
            fatal_ending(s);
            break;
        case Ending::error:
            error_ending(s, failure_number);
            break;
        case Ending::carrier_lost:
            carrier_lost_ending(s);
            break;
        case Ending::time_up:
            sorry_ending(s, "your time has expired for this call.");
            break;
        case Ending::idle:
            sorry_ending(s, "no key was pressed for too long.");
            break;
        case Ending::normal:
            break;
    }
}

}  // namespace

void finish(Session& s, Ending ending, int failure_number) {
    // Must be set before anything here can wait. A request to end stays pending through the
    // endings, and wait_seconds would otherwise throw EndRequested out of an ending and cut its
    // text short.
    s.ending_begun = true;
    s.terminal.stop_counting();
    try {
        // A station session cut short gives the station's line up at once; after a failure
        // the caller's line is opened again, so the caller hears the session end.
        end_station_session(s, ending == Ending::error);
    } catch (...) {
    }
    s.kit.disarm_carrier_handler();  // a hang-up now only ends what is being sent
    try {
        if (!s.log_lines_lost_notice.empty()) {
            platform::show_operator_line(s.platform.console, s.log_lines_lost_notice);
        }
        run_ending(s, ending, failure_number);
    } catch (...) {
    }
    try {
        common_ending(s);
    } catch (...) {
        // common_ending may have thrown before it reached its own console resets, so they are
        // repeated here; otherwise the shell would inherit the confined scrolling.
        s.platform.console.release_scrolling();
        s.platform.console.set_colours(7, 0);
    }
}

void wait_seconds(Session& session, int16_t count) {
    platform::Platform& p = session.platform;
    p.console.flush();
    // The descriptor lets a request to end wake the sleep early; the loop then tests requested()
    // again before it sleeps any longer.
    const int wake[] = {p.end_request.descriptor()};
    platform::CountedPause pause(p.clock, count, 1000);
    while (!pause.over()) {
        if (p.end_request.requested()) {
            if (session.ending_begun) {
                return;
            }
            throw platform::EndRequested();
        }
        pause.sleep(wake);
    }
}

}  // namespace brelon::door
