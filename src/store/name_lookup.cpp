/*
 * Resolves a host name before a deadline: a numeric-only try comes first on the calling thread,
 * and only when it yields nothing does the blocking lookup run on a detached thread that the
 * caller waits for.
 */
#include "store/name_lookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host_addresses.h"

namespace brelon::store {

namespace {

LookupResult resolve(const std::string& host, bool numeric_only) {
    platform::HostAddresses found = platform::resolve_host(host, numeric_only);
    return {std::move(found.addresses), std::move(found.failure)};
}

// Shared by the caller and the lookup's thread, so that either may go first.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    LookupResult result;
};

}  // namespace

LookupResult look_up_host(const std::string& host, platform::MonotonicClock::time_point deadline) {
    if (LookupResult numeric = resolve(host, true); !numeric.addresses.empty()) {
        return numeric;
    }
    auto pending = std::make_shared<PendingLookup>();
    // The thread may outlive this call, so it holds its own copy of host and a share of pending.
    std::thread([pending, host] {
        LookupResult result = resolve(host, false);
        const std::lock_guard lock(pending->mutex);
        pending->result = std::move(result);
        pending->done = true;
        pending->ended.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    // The predicate also covers a lookup that ended before the wait began, and spurious wake-ups.
    if (!pending->ended.wait_until(lock, deadline, [&] { return pending->done; })) {
        return {{}, "the name lookup did not end in time"};
    }
    return std::move(pending->result);
}

}  // namespace brelon::store
