// What the benchmark's measures share: figure texts and the files and environment of a door run.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace brelon::bench {

std::string format(const char* pattern, auto... values) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// A door's directory: BRELON.CFG with the station on COM2 at 9600 bps (plus `extra_config`), and
// a DOOR.SYS for a caller on COM1 at 2400 bps (remote) or at the console (local), with
// `page_length` lines a page ("0": no paging prompts).
void write_door_files(const testing::TempDir& dir, bool remote,
                      const std::vector<std::string>& extra_config = {},
                      const std::string& page_length = "23");

// A remote door's environment: the caller on COM1 as WCPORTID names it, the station on COM2.
std::map<std::string, std::string> remote_environment(const testing::CallerLine& caller,
                                                      const std::string& station);

}  // namespace brelon::bench
