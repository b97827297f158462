/*
 * Remembers what each path named at its first opening and refuses, by throwing
 * EndpointUnavailable, a reopening that would reach something else. An opener calls
 * check_before_opening, opens the path, then passes what it got to opened; went_away records a
 * lost line for the next check. All three work on one map keyed by the path as written, so two
 * names for one device are remembered separately.
 */
#include "platform/device_paths.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/endpoint.h"

namespace brelon::platform {

namespace {

struct FileKind {
    mode_t type;
    const char* name;
};

constexpr FileKind file_kinds[] = {
    {S_IFIFO, "a FIFO"},      {S_IFREG, "a regular file"},
    {S_IFDIR, "a directory"}, {S_IFBLK, "a block device"},
    {S_IFSOCK, "a socket"},   {S_IFCHR, "another kind of character device"},
};

const char* kind_name(mode_t mode) {
    for (const FileKind& kind : file_kinds) {
        if ((mode & S_IFMT) == kind.type) {
            return kind.name;
        }
    }
    return "another kind of file";
}

bool pty_slave(mode_t mode, dev_t device) {
    const unsigned number = major(device);
    return S_ISCHR(mode) && number >= UNIX98_PTY_SLAVE_MAJOR &&
           number < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

// Only the major number is compared: an adapter that comes back with another minor number still
// passes, a different driver's device does not.
void check_same_kind(mode_t mode, dev_t device, dev_t first) {
    if (!S_ISCHR(mode) || major(device) != major(first)) {
        throw EndpointUnavailable(std::string("it names ") + kind_name(mode) +
                                  " now, not the kind of device it named when first opened, so "
                                  "it is not opened again");
    }
}

}  // namespace

void DevicePaths::check_before_opening(const std::string& path) const {
    const auto first = paths_.find(path);
    if (first == paths_.end()) {
        return;
    }
    // Both flags are needed: a link to a pty may be opened again, as may a pty's own path whose
    // line was not reported gone.
    if (first->second.went_away && first->second.itself_a_pty) {
        throw EndpointUnavailable(
            "its pty has gone, and a gone pty's number goes to the next pty opened on the "
            "machine, so it is not opened again");
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0) {
        check_same_kind(named.st_mode, named.st_rdev, first->second.device);
    }
}

void DevicePaths::opened(const std::string& path, mode_t mode, dev_t device) {
    const auto first = paths_.find(path);
    if (first == paths_.end()) {
        // lstat looks at the path itself where stat would follow it, so a link to a pty slave
        // gives false here.
        struct stat itself {};
        const bool itself_a_pty =
            ::lstat(path.c_str(), &itself) == 0 && pty_slave(itself.st_mode, itself.st_rdev);
        paths_[path] = {device, itself_a_pty, false};
        return;
    }
    check_same_kind(mode, device, first->second.device);
}

void DevicePaths::went_away(const std::string& path) {
    if (auto first = paths_.find(path); first != paths_.end()) {
        first->second.went_away = true;
    }
}

}  // namespace brelon::platform
