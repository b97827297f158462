#include "store/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "platform/descriptor.h"
#include "platform/system_calls.h"
#include "store/readings_document.h"

namespace brelon::store {

namespace {

constexpr mode_t readable_by_all = 0644;
// Attempts at a new temporary name before giving up: another writer picked the same one.
constexpr int name_attempts = 16;

// `error` is errno as the failed call left it, taken before anything else could change it.
std::string system_reason(int error, std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// A new file in the store's directory, removed again unless it was put in the store's place.
// Failures throw std::runtime_error with the reason for the operator.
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
            file_.reset(platform::system_calls().open(
                name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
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
        // The umask must not keep the other nodes from reading it.
        const platform::SystemCalls& calls = platform::system_calls();
        if (calls.fchmod(file_.get(), readable_by_all) != 0 ||
            platform::write_fully(file_.get(), contents, 0) != platform::IoResult::done ||
            calls.fsync(file_.get()) != 0) {
            throw std::runtime_error(system_reason(errno, "cannot write", name_));
        }
        file_.reset();
        if (platform::system_calls().rename(name_.c_str(), target.c_str()) != 0) {
            const int error = errno;
            throw std::runtime_error(
                system_reason(error, "cannot rename " + name_.string() + " to", target));
        }
        name_.clear();
    }

  private:
    std::filesystem::path name_;
    platform::Descriptor file_;
};

class FileStore final : public ReadingsStore {
  public:
    explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}

    WriteOutcome write(const StoredReadings& stored) override {
        try {
            const std::string document = readings_document(stored);
            Replacement(path_).put_in_place(document, path_);
            return {true, Trouble::none, {}};
        } catch (const std::exception& failure) {
            return write_failure(Trouble::not_written, failure.what());
        }
    }

    ReadOutcome read() override {
        // O_NONBLOCK: a FIFO put at the path must not hold the door in open().
        platform::Descriptor file(platform::system_calls().open(
            path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        if (!file.valid()) {
            if (errno == ENOENT) {
                return read_failure(Trouble::no_readings, path_.string() + " does not exist yet");
            }
            if (errno == ELOOP) {
                return unreadable(" is a symbolic link, which is not followed");
            }
            return unreadable_by(errno);
        }
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) {
            return unreadable_by(errno);
        }
        if (!S_ISREG(status.st_mode)) {
            return unreadable(" is not a regular file");
        }
        std::string text;
        std::array<char, 16384> buffer{};
        while (text.size() <= document_bound) {
            const ssize_t count = platform::read_some(file.get(), buffer);
            if (count < 0) {
                return unreadable_by(errno);
            }
            if (count == 0) {
                return parse_readings_document(text);
            }
            text.append(buffer.data(), static_cast<std::size_t>(count));
        }
        return unreadable(" is longer than " + std::to_string(document_bound / 1024) + " KiB");
    }

    std::string description() const override { return "file " + path_.string(); }

  private:
    // `what` is said of the file, after its path.
    ReadOutcome unreadable(std::string_view what) const {
        return read_failure(Trouble::not_readable, path_.string().append(what));
    }
    // `error` is errno as the failed call left it.
    ReadOutcome unreadable_by(int error) const {
        return unreadable(std::string(": ") + std::strerror(error));
    }

    std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<ReadingsStore> open_file_store(std::filesystem::path path) {
    return std::make_unique<FileStore>(std::move(path));
}

}  // namespace brelon::store
