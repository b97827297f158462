// The benchmark's measures: each runs its sessions and gives rows of the figures table.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/station_lock.h"

namespace brelon::bench {

struct Settings {
    bool quick = false;
    std::vector<int> floor_rates;  // bps of the door-over-floor measures
    int floor_runs = 1;            // queries of each at every rate; the median is shown
    // More runs where sessions are short: at each rate, as many as make this much of the
    // station's time on the wire (a single run at 115200 bps ranges over some 8 %, and the
    // median is judged to 1 %).
    double floor_wire_s = 0;
    std::chrono::milliseconds pause_wait{10000};  // at the end-of-report pause
    // Inside the common ending's 2 s pause and a 3 s error pause, which may last as little as
    // 1 s and 2 s (whole-second changes are counted).
    std::chrono::milliseconds ending_window{800};
    std::chrono::milliseconds error_window{1800};
    std::chrono::milliseconds silent_window{1500};  // within a silent station's query
    std::chrono::milliseconds lock_window{5000};    // waiting for the station's turn
    int silent_reply_wait_ms = 500;                 // BRELON_REPLY_WAIT_MS of that door
    int wait_runs = 1;                              // runs of each wait; the median is shown
    std::vector<int> queue_doors;                   // how many doors share one station
    std::vector<int> queue_rates;                   // at these rates
    int queue_runs = 1;
    std::vector<int> queue_wait_doors = {4};  // queues whose waiting doors are measured
    int start_runs = 20;
    int hand_off_runs = 20;  // station hand-offs between two programs waiting in turn
    int shared_doors = 16;   // doors started together on one station, with and without readings
    int shared_baud = 2400;  // that station's rate
    int not_answering_runs = 3;
    int bridge_queries = 201;                         // the door's queries against station-bridge
    int bridge_doors = 64;                            // doors started together on station-bridge
    int bridge_door_runs = 5;                         // runs of those
    double bridge_readings_rate = 100;                // readings a second into station-bridge
    std::chrono::seconds bridge_readings_window{60};  // over which its CPU is measured
    int bridge_readings_runs = 3;
};

struct Row {
    std::string measure;
    std::string figure;
    std::string target;
};

// The door's station session in-process against station-sim pacing at each rate, and the floor
// program on the same station: wall time from the first command to the last reply, and CPU
// time and system calls over it, door over floor.
std::vector<Row> measure_door_over_floor(const Settings& settings);

// Two exclusive opens of one station-sim (pty and tcp:) in a scratch lock directory: the time
// from the holder closing until the waiter's line is open.
std::vector<Row> measure_lock_hand_offs(const Settings& settings);

// The real door on ptys: the time from start to the greeting's first byte at the caller, and how
// soon it ends after a telnet caller drops.
std::vector<Row> measure_door_runs(const Settings& settings);

// The real programs at every wait (the end-of-report pause, the 2 s and 3 s pauses, quilmar's
// pause, a silent station, the station's turn): wake-ups a second and CPU; and the door's peak
// resident memory in its remote and local sessions.
std::vector<Row> measure_waits(const Settings& settings);

// N local doors started one after another on one station: when the last got its report, and
// whether they were served in the order they asked.
std::vector<Row> measure_doors_in_turn(const Settings& settings);

// Queues of N local doors at 9600 bps: the wake-ups and CPU of the last door while the hand-offs
// ahead of it go by, the share of all the doors' CPU spent waiting; and the wake-ups of a door
// waiting for a device that a program outside the queue holds.
std::vector<Row> measure_queue_waits(const Settings& settings);

// The bytes of one query on the wire both ways, the replies read from the station at
// `endpoint` (an unpaced one).
std::size_t query_wire_bytes(const std::string& endpoint);

struct QueryFigures {
    double wall_s = 0;
    double cpu_s = 0;
    std::size_t bytes = 0;                                    // both ways
    std::map<std::string, std::string, std::less<>> replies;  // by command
    long system_calls = 0;  // from the first command to the last reply
};

// The door's station session in-process, as the door runs it, on the station at `endpoint`
// (its queue in `lock_directory`): timed from its first command to its last reply.
QueryFigures door_query(
    const std::string& endpoint, int baud,
    const std::string& lock_directory = std::string(platform::default_lock_directory));

// Many remote doors started together on one station, with and without shared readings: the time
// the last one served waits for the end of its report; and how long a caller waits for the
// not-answering line when the station is silent or its port cannot be opened.
std::vector<Row> measure_shared_station(const Settings& settings);

// The bridge's history after a year of one reading a minute of every quantity: the database's
// size per quantity, and a restart's peak memory and time to the day's extremes.
std::vector<Row> measure_history_year(const Settings& settings);

// station-bridge over loopback, with a day of readings from a feed of rtl_433's JSON lines: the
// door's query against it, from its first command to its last reply.
std::vector<Row> measure_bridge_query(const Settings& settings);

// Doors started together on station-bridge, each with its own caller and node directory, taking
// turns through their queue: how long after it began its query the last one has its report.
std::vector<Row> measure_bridge_doors(const Settings& settings);

// station-bridge taking readings at a steady rate: its CPU over a window.
std::vector<Row> measure_bridge_readings(const Settings& settings);

}  // namespace brelon::bench
