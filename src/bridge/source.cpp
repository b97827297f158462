#include "bridge/source.h"

#include <algorithm>

namespace brelon::bridge {

namespace {

constexpr int64_t first_retry_ms = 1000;
constexpr int64_t longest_retry_ms = 300'000;

}  // namespace

int64_t retry_delay_ms(int failures) {
    const int doublings = std::clamp(failures, 0, 20);
    return std::min(first_retry_ms << doublings, longest_retry_ms);
}

}  // namespace brelon::bridge
