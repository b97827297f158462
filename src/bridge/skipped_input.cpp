#include "bridge/skipped_input.h"

#include <string>

namespace brelon::bridge {

namespace {

constexpr int64_t log_interval_ms = 60'000;
// A skipped line may be long; the log gets enough of it to find it.
constexpr std::size_t longest_detail = 120;

}  // namespace

void SkippedInput::skip(const Skip& skip) {
    Counts& counts = reasons_[index(skip.reason)];
    ++counts.total;
    const int64_t now = clock_.monotonic_ms();
    if (counts.logged_ms && now - *counts.logged_ms < log_interval_ms) {
        ++counts.since_logged;
        return;
    }
    std::string line = "skipped input, " + std::string(skip_reason_text(skip.reason));
    if (!skip.detail.empty()) {
        line += ": " + skip.detail.substr(0, longest_detail);
        line += skip.detail.size() > longest_detail ? "..." : "";
    }
    if (counts.since_logged > 0) {
        line += " (and " + std::to_string(counts.since_logged) + " more since the last line)";
    }
    log_.write(line);
    counts.logged_ms = now;
    counts.since_logged = 0;
}

}  // namespace brelon::bridge
