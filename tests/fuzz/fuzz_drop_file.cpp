// Any bytes as DOOR.SYS, CALLINFO.BBS or DOOR32.SYS (the first byte picks which): the reader
// ends in a caller or a run-time failure, and never keeps a longer name than the door shows.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "door/drop_file.h"
#include "platform/failures.h"

namespace {

// Whatever name is asked for is found, and each open gives a new reader over the same bytes, so a
// second open starts from the top.
class OneFile final : public brelon::platform::FileSystem {
  public:
    explicit OneFile(std::string_view contents) : contents_(contents) {}
    std::optional<std::string> find(std::string_view name) const override {
        return std::string(name);
    }
    std::unique_ptr<brelon::platform::TextFile> open_text(const std::string&) const override {
        return std::make_unique<brelon::platform::MemoryTextFile>(contents_);
    }
    std::string directory() const override { return "."; }

  private:
    std::string contents_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brelon;
    // The first byte is needed for the choices below, and without it size - 1 would wrap round.
    if (size == 0) {
        return 0;
    }
    constexpr const char* formats[] = {"DOOR.SYS", "CALLINFO.BBS", "DOOR32.SYS"};
    const std::string name = formats[data[0] % 3];
    OneFile files(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    // The same byte sets the hour: 25 picks CALLINFO.BBS (25 % 3 = 1) and 01:59:30 (25 % 24 = 1),
    // which the next line makes 7170 seconds.
    platform::ClockReading now{2026, 12, 22, data[0] % 24, 59, 30, 0};
    now.seconds_since_midnight = now.hour * 3600 + 59 * 60 + 30;
    try {
        door::CallerInfo caller = door::read_drop_file(files, name, name, now);
        // Run only for its arithmetic on whatever time the input gave; the answer is dropped.
        door::TimeLimit::from(caller, now).expired(now);
        if (caller.port_name.size() > 4 || caller.full_name.size() > door::longest_caller_name ||
            caller.first_name.size() > caller.full_name.size()) {
            __builtin_trap();
        }
    } catch (const platform::RunTimeFailure& failure) {
        // Just these two failures may end the reading of a bad file; one with another number is a
        // finding.
        if (failure.number() != platform::failure::overflow &&
            failure.number() != platform::failure::out_of_string_space) {
            __builtin_trap();
        }
    }
    return 0;
}
