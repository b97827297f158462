// A door session in process: the fake platform and a real serial kit on fake lines, the caller
// on COM1 (XON/XOFF) and a station on COM2 that answers every command in its form but has no
// readings, with a BRELON.CFG and a DOOR.SYS.
#pragma once

#include <map>
#include <string>

#include "door/session.h"
#include "station/serial_kit.h"
#include "support/fakes.h"

namespace brelon::testing {

struct DoorInProcess {
    // `drop_file_changes` replaces DOOR.SYS lines (counted from 1) of JOHN Q on COM1 at 2400
    // bps, colour on, 60 minutes left, line counting off.
    explicit DoorInProcess(std::map<int, std::string> drop_file_changes = {});
    void run() { door::run_door(session); }

    FakePlatform fake;
    FakeEndpointOpener opener{fake.clock};
    FakeLine& caller = opener.line("caller");
    FakeLine& station = opener.line("station");
    station::SerialKit kit{fake.console, fake.environment, opener, fake.clock, fake.end_request};
    door::Session session{fake.platform, kit};
};

// The station's reply to `command` without its ending: the tag and the no-data mark for a
// reading, a fixed time, date and no alert, "OK" to a set-up command.
std::string reply_without_readings(const std::string& command);

// What the station was sent when it received exactly `commands`: each ended by CR LF.
std::string command_stream(const std::vector<std::string>& commands);

}  // namespace brelon::testing
