// The benchmark's measures: each runs its sessions and gives rows of the figures table.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace brelon::bench {

struct Settings {
    bool quick = false;
    std::vector<int> station_rates;                  // bps of the wall-over-wire measures
    int station_runs = 1;                            // sessions per rate; the median is shown
    std::chrono::milliseconds pause_wait{10000};     // at the end-of-report pause
    std::chrono::milliseconds silent_window{10000};  // within a silent station's query
    int silent_reply_wait_ms = 500;                  // BRELON_REPLY_WAIT_MS of that door
    int start_runs = 20;
    int hand_off_runs = 20;  // station hand-offs between two programs waiting in turn
    int shared_doors = 16;   // doors started together on one station
    int shared_baud = 2400;  // that station's rate
    int not_answering_runs = 3;
};

struct Row {
    std::string measure;
    std::string figure;
    std::string target;
};

// The door's station session in-process against station-sim pacing at each rate: wall time
// over the wire time of the 44 commands and their replies.
std::vector<Row> measure_station_sessions(const Settings& settings);

// Two exclusive opens of one station-sim (pty and tcp:) in a scratch lock directory: the time
// from the holder closing until the waiter's line is open.
std::vector<Row> measure_lock_hand_offs(const Settings& settings);

// The bytes of one query on the wire both ways, the replies read from the unpaced station at
// `endpoint`.
std::size_t query_wire_bytes(const std::string& endpoint);

// Many remote doors started together on one station, with and without shared readings: the time
// the last one served waits for the end of its report; and how long a caller waits for the
// not-answering line when the station is silent or its port cannot be opened.
std::vector<Row> measure_shared_station(const Settings& settings);

// The real door on ptys: CPU at the end-of-report pause (remote and local sessions) and while a
// silent station is queried, peak resident memory of whole sessions, and the time from start to
// the greeting's first byte at the caller.
std::vector<Row> measure_door_runs(const Settings& settings);

}  // namespace brelon::bench
