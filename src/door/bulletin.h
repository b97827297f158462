// The bulletin: the report a door session shows, written to a file for a BBS's logon screen or
// a web page, by `brelon --bulletin FILE` run in a node's directory. It finds the station and
// the stored readings as a session does, with no caller, no console and no key waits.
#pragma once

#include <string>

#include "door/caller_charset.h"
#include "platform/platform.h"
#include "station/serial_kit.h"

namespace brelon::door {

struct BulletinRequest {
    std::string file;
    CallerCharset charset = CallerCharset::cp437;
    bool plain = false;  // no colours: not one control sequence
};

struct BulletinOutcome {
    bool written = false;
    std::string line;  // what the log was told: "bulletin FILE written station ..."
};

// Makes the bulletin in the current directory (BRELON.CFG): the title box and the report body,
// lines ended by CR LF; under them, when the station did not answer and the last good readings
// were shown, the line saying when they were taken. A FILE ending in .ans (any case) ends with
// the EOF byte and a SAUCE00 record. FILE is replaced in one step, never half written; with no
// readings to show, or when anything fails, it is left as it was. The log gets one line either
// way, with the station part a session line has; operator lines go to the log only (the
// platform's console is to show nothing).
BulletinOutcome make_bulletin(platform::Platform& platform, station::SerialKit& kit,
                              const BulletinRequest& request);

}  // namespace brelon::door
