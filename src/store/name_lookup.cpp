#include "store/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace brelon::store {

namespace {

LookupResult resolve(const std::string& host, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0) {
        return {{}, ::gai_strerror(error)};
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    LookupResult result;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            std::find(result.addresses.begin(), result.addresses.end(), text) ==
                result.addresses.end()) {
            result.addresses.emplace_back(text);
        }
    }
    if (result.addresses.empty()) {
        result.failure = "no address";
    }
    return result;
}

// Shared by the caller and the lookup's thread, so that either may go first.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    LookupResult result;
};

}  // namespace

LookupResult look_up_host(const std::string& host, std::chrono::steady_clock::time_point deadline) {
    if (LookupResult numeric = resolve(host, AI_NUMERICHOST); !numeric.addresses.empty()) {
        return numeric;
    }
    auto pending = std::make_shared<PendingLookup>();
    std::thread([pending, host] {
        LookupResult result = resolve(host, 0);
        const std::lock_guard lock(pending->mutex);
        pending->result = std::move(result);
        pending->done = true;
        pending->ended.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->ended.wait_until(lock, deadline, [&] { return pending->done; })) {
        return {{}, "the name lookup did not end in time"};
    }
    return std::move(pending->result);
}

}  // namespace brelon::store
