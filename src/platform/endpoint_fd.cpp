// A descriptor the BBS handed over, as the line: the caller's socket of a native door.
#include <fcntl.h>

#include <string>

#include "platform/stream_endpoint.h"
#include "platform/system_endpoints.h"

namespace brelon::platform {

namespace {

// The descriptor and its open file description are the BBS's: the endpoint neither closes it
// nor sets O_NONBLOCK on it, so it is read only when poll() finds it readable and written as
// a shared output.
class InheritedEndpoint final : public StreamEndpoint {
  public:
    explicit InheritedEndpoint(int fd) : StreamEndpoint(fd, fd, true) {}
};

}  // namespace

std::unique_ptr<Endpoint> open_fd_endpoint(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) {
        throw EndpointUnavailable("descriptor " + std::to_string(fd) + " is not open");
    }
    // A descriptor that survived exec cannot close on it: this one the program opened itself.
    if ((flags & FD_CLOEXEC) != 0) {
        throw EndpointUnavailable("descriptor " + std::to_string(fd) +
                                  " was not handed to the program");
    }
    return std::make_unique<InheritedEndpoint>(fd);
}

}  // namespace brelon::platform
