// The door program: started by the BBS for one caller, or by a timer for a bulletin.
#include <cstdio>
#include <span>

#include "door/bulletin.h"
#include "door/door_options.h"
#include "door/session.h"
#include "platform/command_line.h"
#include "platform/system_platform.h"
#include "platform/text.h"
#include "station/serial_kit.h"

namespace {

using namespace brelon;

// Nobody watches a bulletin being made: it shows nothing and reads no keys; the log and, when
// it was not written, one line on standard error say how it went. Standard error is the
// timer's, never a caller's, so it also hears when the log's lines are lost.
int write_bulletin(const door::BulletinRequest& request) {
    platform::SystemPlatform system("brelon", platform::AnsiConsole::Controls::written,
                                    platform::Watched::by_nobody);
    platform::Platform& p = system.platform();
    station::SerialKit kit(p.console, p.environment, system.endpoint_opener(), p.clock,
                           system.signals());
    kit.set_log(p.log);
    if (!system.log_lines_lost_notice().empty()) {
        std::fprintf(stderr, "brelon:%s\n", system.log_lines_lost_notice().c_str());
    }
    const door::BulletinOutcome outcome = door::make_bulletin(p, kit, request);
    if (!outcome.written) {
        std::fprintf(stderr, "brelon: %s\n",
                     platform::controls_as_question_marks(outcome.line).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const door::DoorOptions options =
        door::parse_door_options(std::span<const char* const>(argv + 1, argc - 1));
    switch (options.action) {
        case door::DoorOptions::Action::show_version:
            std::printf("%s\n", door::door_version_line().c_str());
            return 0;
        case door::DoorOptions::Action::show_help:
            std::fputs(door::door_usage().data(), stdout);
            return 0;
        case door::DoorOptions::Action::refuse:
            std::fputs(platform::command_line_refusal("brelon", options.error).c_str(), stderr);
            return platform::command_line_refused;
        case door::DoorOptions::Action::run:
            break;
    }
    if (options.bulletin) {
        return write_bulletin(*options.bulletin);
    }
    platform::SystemPlatform system("brelon");
    platform::Platform& p = system.platform();
    station::SerialKit kit(p.console, p.environment, system.endpoint_opener(), p.clock,
                           system.signals());
    kit.set_log(p.log);
    door::Session session(p, kit);
    session.drop_file_argument = options.drop_file;
    session.log_lines_lost_notice = system.log_lines_lost_notice();
    door::run_door(session);
    return 0;
}
