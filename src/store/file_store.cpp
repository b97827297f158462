/*
 * Keeps one readings document in a file and reports trouble as outcomes with a text that names the
 * path. write() builds the whole document and then replaces the file with it; read() opens the
 * path, checks what it opened, reads up to a bound and parses the text.
 */
#include "store/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/descriptor.h"
#include "platform/file_replacement.h"
#include "platform/system_calls.h"
#include "store/readings_document.h"

namespace brelon::store {

namespace {

class FileStore final : public ReadingsStore {
  public:
    explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}

    WriteOutcome write(const StoredReadings& stored) override {
        try {
            // Built before the file is touched, so a failure here leaves the old document in
            // place.
            const std::string document = readings_document(stored);
            platform::replace_file(path_, document);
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
            // A missing file is told apart from an unreadable one: it is the normal state before
            // the first write.
            if (errno == ENOENT) {
                return read_failure(Trouble::no_readings, path_.string() + " does not exist yet");
            }
            // O_NOFOLLOW makes open() fail with ELOOP when the last part of the path is a link.
            if (errno == ELOOP) {
                return unreadable(" is a symbolic link, which is not followed");
            }
            return unreadable_by(errno);
        }
        struct stat status {};
        // Asks about the open descriptor, not the path, so the file checked is the one read below
        // even if the path is replaced meanwhile.
        if (::fstat(file.get(), &status) != 0) {
            return unreadable_by(errno);
        }
        if (!S_ISREG(status.st_mode)) {
            return unreadable(" is not a regular file");
        }
        std::string text;
        std::array<char, 16384> buffer{};
        // A text of exactly document_bound bytes goes round once more to meet the end of the file
        // and is parsed; one byte more leaves the loop and is refused. Memory stays bounded as
        // well: the text outgrows the bound by one buffer at most.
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
