/*
 * Resolves a host name to numeric address texts without letting a slow resolver hold the caller
 * past its deadline. A numeric host is answered at once on the calling thread. Otherwise a
 * detached thread does the lookup and signals an eventfd, which the caller waits on; both share
 * the result through one reference-counted object.
 */
#include "platform/host_addresses.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/descriptor.h"
#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

using AddressLookup = decltype(SystemCalls::getaddrinfo);

HostAddresses resolve_host(AddressLookup lookup, const std::string& host, bool numeric_only) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numeric_only ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    if (int error = lookup(host.c_str(), nullptr, &hints, &found); error != 0) {
        return {{}, ::gai_strerror(error)};
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    HostAddresses result;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        // Entries that cannot be turned into text are skipped. Repeats are dropped by their text,
        // and the first of each keeps its place in the resolver's order.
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

// Shared by the waiting caller and the lookup's thread, so that either may go first. `done`
// becomes readable when the result is in.
struct PendingLookup {
    Descriptor done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex mutex;
    HostAddresses result;
};

}  // namespace

HostAddresses look_up_host(const std::string& host, int64_t deadline_ms, EndRequest* end_request) {
    // The thread keeps the call itself: the table in use may change before it ends.
    const AddressLookup lookup = system_calls().getaddrinfo;
    if (HostAddresses numeric = resolve_host(lookup, host, true); !numeric.addresses.empty()) {
        return numeric;
    }
    // A caller that gives up leaves the thread running, and it still writes here later. The last
    // of the two to let go frees the result and closes the descriptor.
    auto pending = std::make_shared<PendingLookup>();
    if (!pending->done.valid()) {
        return {{}, "no descriptor for the name lookup"};
    }
    try {
        // `host` is captured by value, as the caller's string may be gone before the lookup ends.
        std::thread([pending, host, lookup] {
            HostAddresses result = resolve_host(lookup, host, false);
            const std::lock_guard lock(pending->mutex);
            // Stored before the eventfd is written, so a woken caller finds the result complete.
            pending->result = std::move(result);
            ::eventfd_write(pending->done.get(), 1);
        }).detach();
    } catch (const std::system_error&) {
        return {{}, "no thread for the name lookup"};
    }
    if (wait_for_event(pending->done.get(), POLLIN, deadline_ms, end_request) != 0) {
        return {{}, "the name lookup did not end in time"};
    }
    // The thread signals while it holds the mutex, so this waits until it has finished with the
    // result.
    const std::lock_guard lock(pending->mutex);
    return std::move(pending->result);
}

}  // namespace brelon::platform
