#include "platform/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/descriptor.h"
#include "platform/system_calls.h"

namespace brelon::platform {

namespace {

constexpr mode_t readable_by_all = 0644;
// Attempts at a new temporary name before giving up: another writer picked the same one.
constexpr int name_attempts = 16;

// `error` is errno as the failed call left it, taken before anything else could change it.
std::string system_reason(int error, std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// A new file beside the target, removed again unless it was put in the target's place.
class Replacement {
  public:
    explicit Replacement(const std::filesystem::path& target) {
        std::random_device entropy;
        int error = 0;
        for (int attempt = 0; attempt < name_attempts && !file_.valid(); ++attempt) {
            std::array<char, 16> suffix{};
            std::snprintf(suffix.data(), suffix.size(), "%08x", entropy());
            name_ = target;
            name_.replace_filename("." + target.filename().string() + "." + suffix.data());
            file_.reset(system_calls().open(name_.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                            readable_by_all));
            error = errno;
            if (!file_.valid() && error != EEXIST) {
                break;
            }
        }
        if (!file_.valid()) {
            const std::string reason = system_reason(error, "cannot create", name_);
            name_.clear();
            throw std::runtime_error(reason);
        }
    }
    ~Replacement() {
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Writes `contents` to the disk, then renames the file to `target` in one step.
    void put_in_place(std::string_view contents, const std::filesystem::path& target) {
        // The umask must not keep the other readers out.
        const SystemCalls& calls = system_calls();
        if (calls.fchmod(file_.get(), readable_by_all) != 0 ||
            write_fully(file_.get(), contents, 0) != IoResult::done ||
            calls.fsync(file_.get()) != 0) {
            throw std::runtime_error(system_reason(errno, "cannot write", name_));
        }
        file_.reset();
        if (calls.rename(name_.c_str(), target.c_str()) != 0) {
            const int error = errno;
            throw std::runtime_error(
                system_reason(error, "cannot rename " + name_.string() + " to", target));
        }
        name_.clear();
    }

  private:
    std::filesystem::path name_;
    Descriptor file_;
};

}  // namespace

void replace_file(const std::filesystem::path& target, std::string_view contents) {
    Replacement(target).put_in_place(contents, target);
}

}  // namespace brelon::platform
