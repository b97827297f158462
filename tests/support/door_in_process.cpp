/*
 * Prepares a door session whose station replies in the right form but without data. The
 * constructor fills the fake files, environment and station line before run() starts the door. The
 * values of BRELON_COM1 and BRELON_COM2 are the names under which the opener holds the two lines.
 */
#include "support/door_in_process.h"

#include "readings/reply_fields.h"
#include "readings/reply_forms.h"
#include "support/program_run.h"

namespace brelon::testing {

std::string reply_without_readings(const std::string& command) {
    const readings::ReplyForm* form = readings::reply_form(command);
    if (form == nullptr) {
        return "OK";
    }
    switch (form->shape) {
        case readings::Shape::time:
            return "13:45:02";
        case readings::Shape::date:
            return "95/07/14";
        case readings::Shape::letter:
            return "N";
        case readings::Shape::reading:
        case readings::Shape::wind:
            break;
    }
    return std::string(form->tag) + std::string(readings::no_data_marker);
}

DoorInProcess::DoorInProcess(std::map<int, std::string> drop_file_changes) {
    fake.files.add("BRELON.CFG", dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
    std::vector<std::string> lines = {"COM1:", "2400", "8",      "1",    "2400", "Y",  "N",
                                      "Y",     "Y",    "jOHN q", "Town", "",     "",   "",
                                      "10",    "1",    "",       "3600", "60",   "GR", "0"};
    // Keys must lie from 1 to 21, as the index is not checked: {19, "5"} puts 5 into lines[18] in
    // place of 60.
    for (const auto& [n, text] : drop_file_changes) {
        lines[static_cast<std::size_t>(n - 1)] = text;
    }
    fake.files.add("DOOR.SYS", dos_text(lines, true));
    fake.environment.set("WCPORTID", "1");
    fake.environment.set("WCIRQID", "4");
    fake.environment.set("BRELON_COM1", "caller");
    fake.environment.set("BRELON_COM2", "station");
    // Adds the CR LF that reply_without_readings leaves off, without which the reply would have no
    // line end.
    station.answers.emplace(
        [](const std::string& command) { return reply_without_readings(command) + "\r\n"; });
}

std::string command_stream(const std::vector<std::string>& commands) {
    std::string stream;
    for (const std::string& command : commands) {
        stream += command + "\r\n";
    }
    return stream;
}

}  // namespace brelon::testing
