// The caller's departure from a line held aside while the program works on another: its
// hang-up or lost carrier ends the waits on the other line as the program's end request does.
#pragma once

#include "platform/descriptor.h"
#include "platform/endpoint.h"
#include "platform/signals.h"

namespace brelon::platform {

// Requested once the program's own end is requested or the caller has left `caller`. Bytes
// the caller sends meanwhile wake nothing: they stay on the line for when it is taken back.
class CallerDeparture final : public EndRequest {
  public:
    // `program_end` and `caller` outlive this.
    CallerDeparture(EndRequest& program_end, Endpoint& caller);
    bool requested() override;
    // Readable once the program's end is requested or the caller's line has hung up. A carrier
    // that only asking finds (carrier_check_ms) does not make it readable.
    int descriptor() const override;
    // Both the program's end and the caller's leaving make the descriptor readable.
    bool descriptor_tells() const override;
    // True once the caller was seen gone; stays true.
    bool caller_left();
    // How often a wait must look at the caller's carrier itself; 0 when the descriptor tells.
    int carrier_check_ms() const;
    // True when the descriptor becomes readable as the caller leaves, whichever way: a wait on
    // it that did not find it readable needs no look at the caller after it.
    bool departure_wakes() const;

  private:
    EndRequest& program_end_;
    Endpoint& caller_;
    Descriptor either_;  // an epoll set of the program's end request and the caller's hang-up
    bool program_end_watched_ = false;  // the program's end request is in `either_`
    bool hang_up_watched_ = false;      // the caller's hang-up is in `either_`
    bool left_ = false;
};

}  // namespace brelon::platform
