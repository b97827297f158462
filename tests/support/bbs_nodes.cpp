/*
 * Plays callers' whole sessions against doors that each run in a directory of their own, and
 * checks what the callers saw. A node writes its configuration and drop file and then starts the
 * door; answering it means polling the bytes received, pressing a key at each prompt and keeping
 * the screen as it stood there. With many nodes, each is answered on its own thread, which writes
 * one view, and the views are read only after the threads are joined. The report checks then look
 * for text in the rows of those pages.
 */
#include "support/bbs_nodes.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/screen.h"
#include "support/station_sim_run.h"

namespace brelon::testing {

std::string node_door_sys(const std::string& caller_name, int node) {
    return dos_text({"COM1:",    "19200",     "8",        std::to_string(node),
                     "19200",    "Y",         "N",        "Y",
                     "Y",        caller_name, "Riverton", "",
                     "",         "",          "20",       "3",
                     "",         "3600",      "60",       "GR",
                     "23",       "N",         "1",        "1",
                     "12-31-99", "17",        "Z",        "0",
                     "0",        "0",         "9999"},
                    true);
}

BbsNode::BbsNode(const std::string& caller_name, int number, const std::string& station,
                 const NodeSetup& setup) {
    std::vector<std::string> config = {"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"};
    config.insert(config.end(), setup.config_lines.begin(), setup.config_lines.end());
    dir.write("BRELON.CFG", dos_text(config, true));
    dir.write("DOOR.SYS", node_door_sys(caller_name, number));
    std::map<std::string, std::string> environment = {{"WCPORTID", "1"},
                                                      {"WCIRQID", "4"},
                                                      {"BRELON_COM1", caller.device()},
                                                      {"BRELON_COM2", station}};
    for (const auto& [name, value] : setup.environment) {
        // Assignment, not insert, so a setup can replace a default such as BRELON_COM2 as well as
        // add to them.
        environment[name] = value;
    }
    // Started last, once both files are written.
    door = std::make_unique<ProgramRun>(RunOptions{BRELON_BIN, {}, dir.path(), environment});
}

// Starts from a blank screen, so `bytes` must be the stream from its beginning: a piece from the
// middle would lack what was drawn before it.
std::vector<std::string> rows_of_cp437(const std::string& bytes) {
    Screen screen;
    screen.feed_cp437(bytes);
    return screen.rows();
}

// A session that stalls for `wait` returns early with `finished` false and the pages seen so far.
// Otherwise the view holds one page for each prompt answered and one for the closing pause, so two
// prompts give three pages.
CallerView answer_as_caller(BbsNode& node, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    CallerView view;
    Clock::time_point until = Clock::now() + wait;
    std::size_t answered = 0;
    while (node.caller.count(node_pause_text) == 0) {
        // The count covers all that was received, so comparing it with the answers given sends one
        // Enter for each prompt: with two seen and one answered, one more goes out.
        if (node.caller.count(node_prompt) > answered) {
            if (answered == 0) {
                view.report_at = Clock::now();
            }
            ++answered;
            // Taken before the key is sent, so that the next page cannot draw over this one.
            view.pages.push_back(rows_of_cp437(node.caller.received()));
            node.caller.type("\r");
            // The wait starts afresh at each prompt; it does not limit the session as a whole.
            until = Clock::now() + wait;
        } else if (Clock::now() >= until) {
            return view;
        }
        std::this_thread::sleep_for(5ms);
    }
    view.pages.push_back(rows_of_cp437(node.caller.received()));
    node.caller.type("x");
    view.finished = node.door->wait_exit(20s) == 0;
    // Read after the wait for the exit, so that the door's last words are in it.
    view.received = node.caller.received();
    return view;
}

// The thread starts at once and keeps references to the node, the view and this object, so all
// three must stay in place until the join.
void AnsweringCallers::add(BbsNode& node) {
    CallerView& view = views_.emplace_back();
    threads_.emplace_back([this, &node, &view] { view = answer_as_caller(node, wait_); });
}

void AnsweringCallers::join() {
    for (std::thread& thread : threads_) {
        // Lets join() run twice, from views() and again from the destructor; joining a finished
        // thread object again would throw.
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::vector<CallerView> AnsweringCallers::views() {
    join();
    return {views_.begin(), views_.end()};
}

std::vector<CallerView> answer_as_callers(const std::vector<std::unique_ptr<BbsNode>>& nodes,
                                          std::chrono::milliseconds wait) {
    AnsweringCallers callers(wait);
    for (const auto& node : nodes) {
        callers.add(*node);
    }
    return callers.views();
}

bool has_row(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows) {
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The bar before each row shows where it starts, leading blanks included.
std::string dump(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += "|" + row + "\n";
    }
    return text;
}

// The result tells only whether there were pages to check: a missing row is recorded as a test
// failure, yet the function still returns true.
bool expect_default_report(const CallerView& view, const std::string& who) {
    // Rows of station-sim's default picture, by page (0-based).
    static const std::vector<std::pair<std::size_t, std::string>> key_rows = {
        {0, "\u2502 CURRENT WEATHER CONDITIONS \u2502"},
        {0, "07/14/95"},
        {0, "13:45:02"},
        {0,
         "\u2502     Current Temperature:  88\u00b0F     \u2502"
         "      Current Temperature:  74\u00b0F     \u2502"},
        {1, "Average Wind Speed:    8 mph from 225\u00b0 SW"},
        {2,
         "\u2502     Highest Humidity:     78%      \u2502"
         "      Highest Humidity:     41%      \u2502"},
        {2, "Current Barometer:   29.99 in."},
        {2, "Rainfall  Total:  12.34 in."},
        {2, "No Warnings or Alerts Now"},
    };
    // The rows below index pages 0 to 2, so fewer than three pages must stop here.
    if (!view.finished || view.pages.size() < 3) {
        ADD_FAILURE() << "the session did not come to its end: " << view.pages.size()
                      << " pages seen\n"
                      << who;
        return false;
    }
    for (const auto& [page, text] : key_rows) {
        EXPECT_TRUE(has_row(view.pages[page], text))
            << who << ", page " << page + 1 << ": " << text << "\n"
            << dump(view.pages[page]);
    }
    EXPECT_TRUE(view.received.ends_with("  Returning to main menu.\r\n\r\n")) << who;
    return true;
}

std::size_t tickets_in(const std::filesystem::path& lock_dir) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(lock_dir)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.rfind('.');  // a ticket's name ends in .<number>
        // Adds 1 or 0: "station.12" counts, while "station" and "station." do not. The size test
        // is needed for the last, as an empty tail has no non-digit either.
        count += dot != std::string::npos && dot + 1 < name.size() &&
                 name.find_first_not_of("0123456789", dot + 1) == std::string::npos;
    }
    return count;
}

std::vector<std::string> whole_queries(std::size_t times) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < times; ++i) {
        all.insert(all.end(), query_commands().begin(), query_commands().end());
    }
    return all;
}

}  // namespace brelon::testing
