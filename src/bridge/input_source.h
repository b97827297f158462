// The bridge's standard input (or any descriptor) as a source of JSON lines: at its end the
// bridge goes on answering from what it keeps, and says so.
#pragma once

#include "bridge/line_reader.h"
#include "bridge/source.h"

namespace brelon::bridge {

class InputSource final : public Source {
  public:
    // `fd` stays the caller's; `name` says in the log what ended.
    InputSource(int fd, std::string name, Intake& intake, platform::Log& log);

    int descriptor() const override { return ended_ ? -1 : fd_; }
    void on_ready() override;
    std::optional<int64_t> deadline_ms() const override { return std::nullopt; }
    void on_deadline() override {}

  private:
    int fd_;
    std::string name_;
    platform::Log& log_;
    LineReader reader_;
    LineReader::Sink sink_;
    bool ended_ = false;
};

// The sink that hands a line reader's lines to the intake.
LineReader::Sink intake_sink(Intake& intake);

}  // namespace brelon::bridge
