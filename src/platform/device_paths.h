// What each device path named when the program first opened it, so that a line that went away
// is opened again only where its path still names the same kind of device.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace brelon::platform {

// One per opener. A path seen before is opened again only while it names a character device
// of the major number it first named; a path that was itself a pty slave is never opened again
// once its line went away, whatever it names then, for the kernel gives a gone pty's number to
// the next pty opened anywhere on the machine. A link is followed anew each time: where it
// points is the sysop's choice.
class DevicePaths {
  public:
    // Throws EndpointUnavailable, saying why, when `path` must not be opened now; a path that
    // cannot be looked at is left to the open to refuse.
    void check_before_opening(const std::string& path) const;
    // The device an opening of `path` reached (fstat's st_mode and st_rdev): remembered when
    // it is the path's first, checked as check_before_opening does otherwise, so that a path
    // changed between the look and the open is refused too.
    void opened(const std::string& path, mode_t mode, dev_t device);
    // The line opened through `path` was found gone (hung up, unplugged, its pty closed).
    void went_away(const std::string& path);

  private:
    struct FirstNamed {
        dev_t device = 0;
        bool itself_a_pty = false;  // the path is the pty's own node, not a link to one
        bool went_away = false;
    };
    std::map<std::string, FirstNamed> paths_;
};

}  // namespace brelon::platform
