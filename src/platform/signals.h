// Signals: Ctrl-C, Ctrl-\ and Ctrl-Z have no effect, a closed pipe is an ordinary write error,
// and SIGHUP or SIGTERM become a request to end that every wait can see on a descriptor.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/descriptor.h"

namespace brelon::platform {

// Thrown by a waiting loop that finds the end requested; the program's top level catches it
// (the door ends as on a carrier loss, the reset utility through its end of run).
class EndRequested : public std::exception {
  public:
    const char* what() const noexcept override { return "end requested by a signal"; }
};

class EndRequest {
  public:
    virtual ~EndRequest() = default;
    // True once the program was asked to end; stays true.
    virtual bool requested() = 0;
    // Readable once the request has come, and from then on: looking at the request does not
    // consume it, so every later wait on it returns at once. -1 when there is none to wait on.
    virtual int descriptor() const = 0;
    // True when the descriptor becomes readable as soon as requested() would be true, so that
    // a wait on it that did not find it readable needs no look after it.
    virtual bool descriptor_tells() const { return descriptor() >= 0; }
};

// Throws EndRequested when the end was requested.
void check_end_request(EndRequest& request);

// Waits until `fd` reports one of `events` (or an error or hang-up), the monotonic deadline
// `deadline_ms` passes, or the end is requested (EndRequested; `end_request` may be null).
// Returns 0 when `fd` is ready, ETIMEDOUT at the deadline, else poll()'s errno.
int wait_for_event(int fd, short events, int64_t deadline_ms, EndRequest* end_request);

class NoEndRequest final : public EndRequest {
  public:
    bool requested() override { return requested_; }
    int descriptor() const override { return -1; }
    void request() { requested_ = true; }

  private:
    bool requested_ = false;
};

// Ignores SIGINT, SIGQUIT, SIGTSTP, SIGTTOU and SIGPIPE, and turns SIGHUP and SIGTERM into
// an end request. One per program, made before anything else runs. The signals stay blocked
// and pending once they came (they are never read from the descriptor), which keeps the
// descriptor readable.
class SignalWatch final : public EndRequest {
  public:
    // Whether SIGINT (Ctrl-C) is ignored, as by the door, whose console keys are the sysop's,
    // or ends the program like SIGTERM, as a service run by hand expects.
    enum class Interrupt { ignored, ends };
    explicit SignalWatch(Interrupt interrupt = Interrupt::ignored);
    bool requested() override;
    int descriptor() const override { return fd_.get(); }

  private:
    Descriptor fd_;
    bool requested_ = false;
};

}  // namespace brelon::platform
