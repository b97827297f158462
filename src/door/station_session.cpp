#include "door/station_session.h"

#include <string>
#include <utility>

#include "door/door_port.h"
#include "door/session.h"
#include "door/shared_readings.h"
#include "platform/operator_line.h"
#include "station/exchange.h"
#include "station/ports.h"
#include "station/query.h"

namespace brelon::door {

namespace {

// A station whose line closes under the query (or whose serial server is busy) is connected
// again for this long, a try after each pause.
constexpr int station_reconnect_bound_ms = 30000;
constexpr int station_reconnect_pause_ms = 500;

// Readings another node kept while this one waited for the station, put in the session.
bool take_readings_kept_meanwhile(Session& s, SharedReadings* shared) {
    if (shared == nullptr) {
        return false;
    }
    std::optional<store::StoredReadings> kept = shared->fresh_again(s.platform.clock.wall_now());
    if (!kept) {
        return false;
    }
    s.readings = kept->readings;
    s.stored_readings_taken = kept->taken;
    s.station_outcome = {};
    return true;
}

// A query is kept for the other nodes only when every command was answered and every reply
// kept had its form: a station answering noise never replaces the last good readings.
bool worth_keeping(const station::QueryOutcome& outcome) {
    return !outcome.not_answering() && outcome.answered == outcome.asked &&
           outcome.asked == static_cast<int>(station::query_steps.size()) && outcome.kept_in_form;
}

// Tells the operator (console and log) why a station behind a serial server is given up.
void tell_server_trouble(Session& s) {
    const station::QueryOutcome& outcome = s.station_outcome;
    std::string text = " Station port COM" + std::to_string(s.config.station_port.port) + ": ";
    if (outcome.trouble == station::StationTrouble::device_dead) {
        text += "its serial server closed the line saying \"" + outcome.server.text +
                "\": the device behind it is not answering.";
    } else {
        text += "another machine held its serial server for " +
                std::to_string(station_reconnect_bound_ms / 1000) + " seconds.";
    }
    platform::write_operator_line(s.platform.console, s.platform.log, text);
}

station::OpeningResult open_station_line(Session& s) {
    return station::open_port(s.kit, s.config.station_port, station::PortRole::station).result;
}

// Queries the station on its open line. A line that closes under the query gave nothing to
// trust. Its serial server's word says what next: a server that cannot reach the device ends
// the query at once; a busy one (another connection holds the device) or a cut connection is
// connected again and the query starts over, within the bound.
void query_with_reconnects(Session& s, SharedReadings* shared) {
    platform::Platform& p = s.platform;
    station::ExchangeState state;
    station::StationExchange exchange({.line = s.kit,
                                       .station_port = s.config.station_port,
                                       .console = p.console,
                                       .keyboard = p.keyboard,
                                       .clock = p.clock,
                                       .end_request = s.kit.station_end_request(),
                                       .cycle_ms = s.kit.reply_wait_ms()},
                                      state);
    const int64_t give_up_at = p.clock.monotonic_ms() + station_reconnect_bound_ms;
    for (;;) {
        s.readings = {};
        s.station_outcome = station::query_station(exchange, state, s.readings);
        if (s.station_outcome.trouble != station::StationTrouble::connection_lost) {
            return;
        }
        s.readings = {};
        const station::ServerClosing closing = s.station_outcome.server.closing;
        if (closing == station::ServerClosing::device_dead) {
            s.station_outcome.trouble = station::StationTrouble::device_dead;
            tell_server_trouble(s);
            return;
        }
        platform::EndRequest& end = s.kit.station_end_request();
        const int wake[] = {end.descriptor()};
        p.console.flush();
        p.clock.wait_for_input(wake, station_reconnect_pause_ms);
        platform::check_end_request(end);
        if (p.clock.monotonic_ms() >= give_up_at) {
            if (closing == station::ServerClosing::busy) {
                s.station_outcome.trouble = station::StationTrouble::held_elsewhere;
                tell_server_trouble(s);
            }
            return;
        }
        if (open_station_line(s) != station::OpeningResult::opened) {
            s.station_outcome.trouble = station::StationTrouble::not_opened;  // refused again:
            return;  // not answering, not fatal
        }
        if (take_readings_kept_meanwhile(s, shared)) {
            return;
        }
    }
}

}  // namespace

station::OpeningResult run_station_session(Session& s, SharedReadings* shared) {
    s.station_holds_kit = true;
    s.terminal.set_caller_aside();
    s.kit.serial_set_caller_aside();  // open, watched for the caller leaving; nothing when local
    const station::OpeningResult opened = open_station_line(s);
    if (opened == station::OpeningResult::refused) {
        return opened;  // the fatal ending follows; the caller's line stays closed
    }
    if (opened == station::OpeningResult::line_dead) {
        s.station_outcome.trouble = station::StationTrouble::not_opened;  // the kit said why
    } else if (!take_readings_kept_meanwhile(s, shared)) {
        query_with_reconnects(s, shared);
        if (shared != nullptr && worth_keeping(s.station_outcome)) {
            shared->keep(s.readings, s.platform.clock.wall_now());
        }
    }
    end_station_session(s, true);
    return opened;
}

void end_station_session(Session& s, bool reopen_door_port) {
    if (!std::exchange(s.station_holds_kit, false)) {
        return;
    }
    s.kit.serial_close();  // the station's line, given to the next door at once
    if (s.terminal.caller_line() != CallerLine::set_aside) {
        return;
    }
    if (reopen_door_port && s.kit.caller_aside()) {
        s.kit.serial_take_caller_back();
        s.terminal.attach_caller();
    } else {
        s.kit.serial_drop_caller_aside();
    }
}

}  // namespace brelon::door
