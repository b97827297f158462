// The lines of a descriptor (a pipe from rtl_433, standard input), read as they come without
// ever blocking the bridge, each at most 64 KiB: a longer one is told and thrown away as it
// arrives, never kept whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brelon::bridge {

inline constexpr std::size_t longest_line = 64 * 1024;

class LineReader {
  public:
    struct Sink {
        std::function<void(std::string_view line)> line;  // without its line end (LF or CR LF)
        std::function<void()> overlong;                   // once for each line too long
    };
    enum class State { open, ended };

    explicit LineReader(std::size_t longest = longest_line) : longest_(longest) {}

    // One read from `fd` (which poll found readable, or non-blocking), through the platform's
    // system calls, past EINTR; EAGAIN reads nothing. At the end of the input, or a read that
    // fails, a last line without a line end is handed on and the state is ended.
    State read_from(int fd, const Sink& sink);

    // Takes bytes read by someone else (a source that reads for itself).
    void take(std::string_view bytes, const Sink& sink);
    // The end of the input: a last line without its line end is handed on.
    void finish(const Sink& sink);

  private:
    std::size_t longest_;
    std::string pending_;      // the start of a line whose end has not come
    bool discarding_ = false;  // inside a line too long, until its end
};

}  // namespace brelon::bridge
