// A command the bridge runs as its source (`exec:rtl_433 -F json`): its standard output read as
// JSON lines, and the command started again with a growing delay whenever it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "bridge/line_reader.h"
#include "bridge/source.h"
#include "platform/descriptor.h"

namespace brelon::bridge {

// A command line split into words at spaces and tabs; quotes (' or ") group words and are
// removed; nothing else is special. nullopt for an empty command or an unclosed quote.
std::optional<std::vector<std::string>> command_words(std::string_view command);

class ExecSource final : public Source {
  public:
    // Starts the command at once.
    ExecSource(std::vector<std::string> words, Intake& intake, platform::Log& log,
               const platform::Clock& clock);
    // Ends the command (SIGTERM, then SIGKILL if it lingers) and reaps it.
    ~ExecSource() override;
    ExecSource(const ExecSource&) = delete;
    ExecSource& operator=(const ExecSource&) = delete;

    // Its output while it runs; once that has ended, a descriptor that is readable when the
    // command has ended too.
    int descriptor() const override;
    void on_ready() override;
    std::optional<int64_t> deadline_ms() const override;
    void on_deadline() override;

    // The command's process while it runs (for tests); -1 otherwise.
    pid_t pid() const { return pid_; }

  private:
    void start();
    void output_ended();
    void schedule_restart(const std::string& what_happened);
    // Reaps the command if it has ended; true when there is none left.
    bool reaped(std::string* status);
    void stop_child();

    std::vector<std::string> words_;
    std::string name_;  // for the log
    platform::Log& log_;
    const platform::Clock& clock_;
    LineReader::Sink sink_;
    LineReader reader_;
    platform::Descriptor output_;
    platform::Descriptor exit_watch_;         // a pidfd, between the output's end and the exit
    std::optional<int64_t> linger_until_ms_;  // when a command that closed its output is killed
    pid_t pid_ = -1;
    int64_t started_ms_ = 0;
    int failures_ = 0;                   // runs in a row that ended soon
    std::optional<int64_t> restart_ms_;  // when to start it again
};

}  // namespace brelon::bridge
