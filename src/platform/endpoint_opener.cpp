// The opener of the real endpoints: which kind a name stands for, and the queue an exclusive
// opening waits in.
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/endpoint_in_turn.h"
#include "platform/station_lock.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"

namespace brelon::platform {

namespace {

// A device held outside the queue tells no one when it is let go: it is looked at once a second.
constexpr int busy_device_retry_ms = 1000;

// The station's turn. A lock directory that cannot be used fails the opening: without the
// queue another program's commands could mix with this one's.
StationTurn wait_in_queue(const std::string& directory, const std::string& key,
                          const TurnWait& exclusive) {
    TurnTimings timings;
    timings.stall_ms = exclusive.stall_ms;
    try {
        return wait_for_turn(directory, key, exclusive.end_request, timings);
    } catch (const LockDirectoryUnusable& failure) {
        throw EndpointUnavailable(std::string(failure.what()) +
                                  " (the station's users must be in the group " +
                                  std::string(lock_group) + ")");
    } catch (const TurnStalled& failure) {
        throw EndpointUnavailable(failure.what(), true);
    }
}

// A device's queue is named by its device number, so that every path to it shares one.
std::optional<std::string> device_key(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
        return std::nullopt;  // the open says why it is no device
    }
    return device_station_key(major(device.st_rdev), minor(device.st_rdev));
}

// The device's own lock may still be held by a program outside the queue: it is tried again
// until the holder has kept it for the whole wait.
std::unique_ptr<Endpoint> open_locked_device(const std::string& path, const LineSettings& settings,
                                             const TurnWait& exclusive,
                                             const DeviceMemory& memory) {
    const int64_t started_ms = monotonic_now_ms();
    for (;;) {
        try {
            return open_device_endpoint(path, settings, true, memory);
        } catch (const EndpointUnavailable& failure) {
            if (!failure.busy() || monotonic_now_ms() - started_ms >= exclusive.stall_ms) {
                throw;
            }
        }
        const int64_t left_ms = exclusive.stall_ms - (monotonic_now_ms() - started_ms);
        pollfd end{exclusive.end_request.descriptor(), POLLIN, 0};
        system_calls().poll(&end, 1,
                            static_cast<int>(std::min<int64_t>(busy_device_retry_ms, left_ms)));
        check_end_request(exclusive.end_request);
    }
}

}  // namespace

SystemEndpointOpener::SystemEndpointOpener()
    : SystemEndpointOpener(std::string(default_lock_directory)) {}

SystemEndpointOpener::SystemEndpointOpener(std::string lock_directory)
    : lock_directory_(std::move(lock_directory)), device_paths_(std::make_shared<DevicePaths>()) {}

std::unique_ptr<Endpoint> SystemEndpointOpener::open(const std::string& name,
                                                     const LineSettings& settings,
                                                     const TurnWait* exclusive) {
    constexpr std::string_view tcp_prefix = "tcp:";
    if (name == "stdio") {
        return open_stdio_endpoint(stdio_terminal_);
    }
    if (name.starts_with(tcp_prefix)) {
        const std::string_view host_port = std::string_view(name).substr(tcp_prefix.size());
        if (exclusive == nullptr) {
            return open_tcp_endpoint(host_port, nullptr);
        }
        tell_if_queue_open_to_all(*exclusive);
        std::optional<StationTurn> turn;
        auto line = open_tcp_endpoint(
            host_port, &exclusive->end_request,
            [&](const std::string& host, const std::string& port) {
                turn = wait_in_queue(lock_directory_, tcp_station_key(host, port), *exclusive);
            });
        return held_in_turn(std::move(turn), std::move(line));
    }
    for (std::string_view prefix : {fd_prefix, telnet_prefix}) {
        if (!name.starts_with(prefix)) {
            continue;
        }
        const auto fd = descriptor_number(std::string_view(name).substr(prefix.size()));
        if (!fd) {
            throw EndpointUnavailable("not a descriptor number");
        }
        return prefix == fd_prefix ? open_fd_endpoint(*fd)
                                   : open_telnet_endpoint(*fd, telnet_states_);
    }
    if (name.empty()) {
        throw EndpointUnavailable("the endpoint is empty");
    }
    device_paths_->check_before_opening(name);  // before any wait in the queue
    if (exclusive == nullptr) {
        return open_device_endpoint(name, settings, false, {device_paths_});
    }
    std::optional<StationTurn> turn;
    if (auto key = device_key(name)) {
        tell_if_queue_open_to_all(*exclusive);
        turn = wait_in_queue(lock_directory_, *key, *exclusive);
    }
    auto line = open_locked_device(name, settings, *exclusive, {device_paths_});
    return held_in_turn(std::move(turn), std::move(line));
}

void SystemEndpointOpener::tell_if_queue_open_to_all(const TurnWait& exclusive) {
    if (told_queue_open_to_all_ || !exclusive.notice || !open_to_every_user(lock_directory_)) {
        return;
    }
    told_queue_open_to_all_ = true;
    exclusive.notice("lock directory " + lock_directory_ +
                     " is open to all local users, any of whom can hold up the station's queue; " +
                     std::string(package_lock_directory) + " lets in the group " +
                     std::string(lock_group) + " only");
}

}  // namespace brelon::platform
