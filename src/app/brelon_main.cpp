// The door program: started by the BBS for one caller, with no arguments.
#include "door/session.h"
#include "platform/system_platform.h"
#include "station/serial_kit.h"

int main() {
    using namespace brelon;
    platform::SystemPlatform system;
    platform::Platform& p = system.platform();
    station::SerialKit kit(p.console, p.environment, system.endpoint_opener(), p.clock,
                           system.signals());
    door::Session session(p, kit);
    door::run_door(session);
    return 0;
}
