// The real local keyboard, which keeps the terminal's modes: only the real platform includes
// this, so that terminal headers reach no code above the platform.
#pragma once

#include <termios.h>

#include <string>

#include "platform/keyboard.h"

namespace brelon::platform {

// Standard input as the local keyboard, in raw mode (no echo, no signals from Ctrl-C) while
// the object lives; the saved modes are restored on destruction.
class TerminalKeyboard final : public Keyboard {
  public:
    explicit TerminalKeyboard(int fd);
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

    std::string take_key() override;
    int descriptor() const override { return fd_; }

  private:
    bool fill(int wait_ms);

    int fd_;
    bool restore_ = false;
    termios saved_{};
    std::string pending_;
};

}  // namespace brelon::platform
