// A pty's input minimum (VMIN, with VTIME 0): how many bytes the line discipline waits for
// before it reports the line readable to poll(). Each setting is one call through the seam, in
// the kernel's own layout of the modes; the C library's tcsetattr asks for the modes around it.
#pragma once

#include <array>
#include <cstddef>

namespace brelon::platform {

class InputMinimum {
  public:
    // Makes the line on `fd` readable only once `bytes` have come; 1 puts back the modes as
    // they were when first read. False when the line did not take it (or cannot hold `bytes`).
    bool set(int fd, std::size_t bytes);

  private:
    alignas(8) std::array<unsigned char, 64> modes_{};  // the kernel's modes, as first read
    bool read_ = false;
};

}  // namespace brelon::platform
