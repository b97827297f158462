/*
 * Prepares what a door is started with: its two files, and the environment that ties COM1 to the
 * caller's device and COM2 to the station, the port that WXPORT=2 selects.
 */
#include "bench_support.h"

namespace brelon::bench {

void write_door_files(const testing::TempDir& dir, bool remote,
                      const std::vector<std::string>& extra_config,
                      const std::string& page_length) {
    std::vector<std::string> config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
    config.insert(config.end(), extra_config.begin(), extra_config.end());
    dir.write("BRELON.CFG", testing::dos_text(config, true));
    const std::string port = remote ? "COM1:" : "COM0:";
    const std::string baud = remote ? "2400" : "0";
    dir.write("DOOR.SYS",
              testing::dos_text(
                  {port, baud, "8", "1",  baud, "Y", "N",    "Y",  "Y",  "JOE CALLER", "Town",
                   "",   "",   "",  "20", "1",  "",  "3600", "60", "GR", page_length,  "N"},
                  true));
}

std::map<std::string, std::string> remote_environment(const testing::CallerLine& caller,
                                                      const std::string& station) {
    return {{"WCPORTID", "1"},
            {"WCIRQID", "4"},
            {"BRELON_COM1", caller.device()},
            {"BRELON_COM2", station}};
}

}  // namespace brelon::bench
