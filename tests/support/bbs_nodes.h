// BBS nodes for tests of many doors on one station: each node a directory of its own (BRELON.CFG,
// DOOR.SYS), its own caller's line and the door started on it; the caller's side of a whole
// session; and what every caller of station-sim's default picture must see.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

namespace brelon::testing {

inline const std::string node_prompt = "[C]ontinue, [S]top, [N]onstop: ";
inline const std::string node_pause_text = "End of report - [ANY KEY] to return to BBS";

// DOOR.SYS as a BBS node writes it for `caller_name` on its COM1 at 19200 bps, 23 lines a page.
std::string node_door_sys(const std::string& caller_name, int node);

// How many doors the many-door runs start at once: 16, or 4 in the sanitizer build
// (BRELON_SANITIZED, set from BRELON_SANITIZE in tests/CMakeLists.txt), where the same paths run
// several times slower and the sixteen would take most of its time.
#ifdef BRELON_SANITIZED
inline constexpr std::size_t many_doors = 4;
#else
inline constexpr std::size_t many_doors = 16;
#endif

struct NodeSetup {
    std::vector<std::string> config_lines;           // added to BRELON.CFG
    std::map<std::string, std::string> environment;  // added to the door's
};

// One node: the station on COM2 at 9600 bps 8N1 (BRELON_COM2 = `station`), the caller on COM1.
struct BbsNode {
    BbsNode(const std::string& caller_name, int number, const std::string& station,
            const NodeSetup& setup = {});

    TempDir dir;
    CallerLine caller;
    std::unique_ptr<ProgramRun> door;
};

// What a caller's terminal showed at each of the report's paging prompts and at the
// end-of-report pause.
struct CallerView {
    bool finished = false;  // the door took the common ending and exited 0
    std::vector<std::vector<std::string>> pages;
    std::string received;
    // When the caller saw the first prompt (within about 10 ms); nullopt when none came.
    std::optional<std::chrono::steady_clock::time_point> report_at;
};

// Answers every paging prompt and the end-of-report pause from the caller's side; `wait`, the
// longest wait for the next of them, covers the other nodes' turns at the station.
CallerView answer_as_caller(BbsNode& node, std::chrono::milliseconds wait = 60s);

// Callers answering on threads of their own, each from the moment its node is added, so that
// what each sees is timed as it arrives however many nodes are started after it.
class AnsweringCallers {
  public:
    explicit AnsweringCallers(std::chrono::milliseconds wait = 60s) : wait_(wait) {}
    ~AnsweringCallers() { join(); }
    AnsweringCallers(const AnsweringCallers&) = delete;
    AnsweringCallers& operator=(const AnsweringCallers&) = delete;

    // `node` must outlive the answering.
    void add(BbsNode& node);
    // Waits for every caller to be done; the views in the order the nodes were added.
    std::vector<CallerView> views();

  private:
    void join();

    std::chrono::milliseconds wait_;
    std::deque<CallerView> views_;  // a deque: adding moves none that a thread writes
    std::vector<std::thread> threads_;
};

// Every node's caller answering at once.
std::vector<CallerView> answer_as_callers(const std::vector<std::unique_ptr<BbsNode>>& nodes,
                                          std::chrono::milliseconds wait = 60s);

// Checks a view against station-sim's default picture, row by row on its first three pages; `who`
// names the caller in failures. False when the session did not come to its end (a failure too).
bool expect_default_report(const CallerView& view, const std::string& who);

std::vector<std::string> rows_of_cp437(const std::string& bytes);
bool has_row(const std::vector<std::string>& rows, const std::string& text);
std::string dump(const std::vector<std::string>& rows);

// The tickets in a lock directory: one for each program waiting for a station or holding it.
std::size_t tickets_in(const std::filesystem::path& lock_dir);

// `times` whole queries of the door, one after the other.
std::vector<std::string> whole_queries(std::size_t times);

}  // namespace brelon::testing
