// The dead line: what a port stands for when there is no line behind it.
#include "platform/endpoint.h"
#include "platform/stream_endpoint.h"

namespace brelon::platform {

namespace {

class DeadEndpoint final : public Endpoint {
  public:
    std::size_t receive(std::span<char>, int wait_us, int wake_fd) override {
        pause_microseconds(wait_us, wake_fd);
        return 0;
    }
    std::size_t send(std::string_view bytes, int, bool, int) override { return bytes.size(); }
    bool carrier() override { return false; }
    int receive_descriptor() const override { return -1; }
};

}  // namespace

std::unique_ptr<Endpoint> EndpointOpener::dead_line() {
    return std::make_unique<DeadEndpoint>();
}

}  // namespace brelon::platform
