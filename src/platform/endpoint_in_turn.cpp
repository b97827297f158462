/*
 * Ties a place in a station's queue to the lifetime of an open line. held_in_turn moves both into
 * one wrapping Endpoint, whose overrides hand their arguments to the line and return its answers
 * unchanged, so callers go on as if they held the line itself.
 */
#include "platform/endpoint_in_turn.h"

namespace brelon::platform {

namespace {

// Members are destroyed in reverse: the line is closed before the turn is left.
class EndpointInTurn final : public Endpoint {
  public:
    EndpointInTurn(StationTurn turn, std::unique_ptr<Endpoint> line)
        : turn_(std::move(turn)), line_(std::move(line)) {}
    std::size_t receive(std::span<char> buffer, int wait_us, int wake_fd) override {
        return line_->receive(buffer, wait_us, wake_fd);
    }
    std::size_t send(std::string_view bytes, int hold_ms, bool give_up_without_carrier,
                     int wake_fd) override {
        return line_->send(bytes, hold_ms, give_up_without_carrier, wake_fd);
    }
    bool wake_after(std::size_t bytes) override { return line_->wake_after(bytes); }
    bool carrier() override { return line_->carrier(); }
    int receive_descriptor() const override { return line_->receive_descriptor(); }
    bool peer_gone() const override { return line_->peer_gone(); }
    bool is_network_connection() const override { return line_->is_network_connection(); }
    int hang_up_descriptor() const override { return line_->hang_up_descriptor(); }
    bool carrier_needs_asking() const override { return line_->carrier_needs_asking(); }
    std::optional<int32_t> rate_refused() const override { return line_->rate_refused(); }

  private:
    StationTurn turn_;
    std::unique_ptr<Endpoint> line_;
};

}  // namespace

std::unique_ptr<Endpoint> held_in_turn(std::optional<StationTurn> turn,
                                       std::unique_ptr<Endpoint> line) {
    // Without a turn nothing has to outlive the line, so it goes back unwrapped. The opener gets
    // here without one when the path gave no device key.
    if (!turn) {
        return line;
    }
    // The wrapper calls the line without a null check, so `line` must hold an endpoint here.
    return std::make_unique<EndpointInTurn>(std::move(*turn), std::move(line));
}

}  // namespace brelon::platform
