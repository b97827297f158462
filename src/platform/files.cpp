/*
 * Finds files by DOS name in the current directory and reads them as lines. A name from find()
 * goes to open_text(), which checks what it opened and wraps the descriptor in a reader. That
 * reader pulls chunks into a LineSplitter only when the splitter has no complete line left, so
 * reading stops where the caller stops asking. The in-memory reader feeds the same splitter once,
 * up front.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/descriptor.h"
#include "platform/failures.h"
#include "platform/text.h"

namespace brelon::platform {

namespace {

constexpr char ctrl_z = 26;

class DiskTextFile final : public TextFile {
  public:
    DiskTextFile(Descriptor fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

    std::optional<std::string> read_line() override {
        for (;;) {
            if (auto line = lines_.next_line()) {
                return line;
            }
            // Asked before reading, so nothing after a Ctrl-Z is fetched from the descriptor.
            if (lines_.exhausted()) {
                return std::nullopt;
            }
            std::array<char, 8192> buffer;
            ssize_t n = read_some(fd_.get(), buffer);
            if (n < 0) {
                raise_errno_failure(errno, "reading " + name_);
            }
            if (n == 0) {
                // The loop goes round once more after this: a last line without a line end only
                // comes out once the splitter is finished.
                lines_.finish();
            } else {
                lines_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            }
        }
    }

  private:
    Descriptor fd_;
    std::string name_;
    LineSplitter lines_;
};

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
    if (ended_by_ctrl_z_ || text_bytes_ > largest_text_file) {
        return;
    }
    // The buffer is emptied only when every byte was taken. The three go together, as both offsets
    // count from the buffer's start; skip_lf_ stays, because the LF it waits for may open the new
    // bytes.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
        scanned_ = 0;
    }
    std::size_t stop = bytes.find(ctrl_z);
    if (stop != std::string_view::npos) {
        bytes = bytes.substr(0, stop);
        ended_by_ctrl_z_ = true;
        // Text before the Ctrl-Z with no line end still counts as a last line: "A", LF, "B",
        // Ctrl-Z gives A and B.
        finished_ = true;
    }
    text_bytes_ += bytes.size();
    if (text_bytes_ <= largest_text_file) {
        buffer_.append(bytes);  // past the bound nothing is kept: the next line fails
    }
}

std::optional<std::string> LineSplitter::next_line() {
    // Comes before any splitting, so once the bound is passed even complete lines still in the
    // buffer are withheld.
    if (text_bytes_ > largest_text_file) {
        raise_failure(failure::out_of_string_space,
                      "a text file over " + std::to_string(largest_text_file) + " bytes");
    }
    if (skip_lf_ && start_ < buffer_.size()) {
        if (buffer_[start_] == '\n') {
            ++start_;
        }
        skip_lf_ = false;
    }
    // After "ab" scanned_ is 2; when "c", LF, "d" follows, the search starts at 2, finds 3 and
    // gives "abc". start_ is then 4 and ahead of scanned_, hence the larger of the two.
    std::size_t end = buffer_.find_first_of("\r\n", std::max(start_, scanned_));
    // With no line end found, end is npos and the buffer's size stands in, so an unfinished line
    // is bounded too. 512 bytes pass, 513 fail.
    if (std::min(end, buffer_.size()) - start_ > longest_text_line) {
        raise_failure(failure::out_of_string_space,
                      "a text line over " + std::to_string(longest_text_line) + " bytes");
    }
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        if (!finished_ || start_ >= buffer_.size()) {
            return std::nullopt;
        }
        std::string last = buffer_.substr(start_);
        start_ = buffer_.size();
        return last;
    }
    std::string line = buffer_.substr(start_, end - start_);
    start_ = end + 1;
    if (buffer_[end] == '\r') {
        skip_lf_ = true;  // a CR LF pair may be split between two reads
        if (start_ < buffer_.size()) {
            if (buffer_[start_] == '\n') {
                ++start_;
            }
            skip_lf_ = false;
        }
    }
    return line;
}

bool LineSplitter::exhausted() const {
    return finished_ && start_ >= buffer_.size();
}

std::optional<std::string> DirectoryFileSystem::find(std::string_view dos_name) const {
    std::string exact(dos_name);
    struct stat info {};
    // lstat does not follow links, so a symbolic link whose target is missing still counts as an
    // entry.
    if (::lstat(exact.c_str(), &info) == 0) {
        return exact;
    }
    DIR* directory = ::opendir(".");
    if (directory == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (dirent* entry = ::readdir(directory)) {
        // When several names differ only in case, the first that readdir gives wins, and that
        // order is the file system's.
        if (same_in_any_ascii_case(entry->d_name, dos_name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

std::string DirectoryFileSystem::directory() const {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string(".") : current.string();
}

std::unique_ptr<TextFile> DirectoryFileSystem::open_text(const std::string& name) const {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before its type
    // could be checked.
    Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        raise_errno_failure(errno, "opening " + name);
    }
    struct stat info {};
    // Examines the open descriptor, not the name, so the file checked is the one read even if the
    // name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        raise_errno_failure(errno, "examining " + name);
    }
    if (S_ISDIR(info.st_mode)) {
        raise_failure(failure::path_file_access_error, name + " is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        // A device or pipe in place of a text file is not something to wait on.
        raise_failure(failure::device_io_error, name + " is not a regular file");
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<DiskTextFile>(std::move(fd), name);
}

MemoryTextFile::MemoryTextFile(std::string_view contents) {
    // Contents over a bound do not throw here; the failure comes from read_line().
    lines_.feed(contents);
    lines_.finish();
}

std::optional<std::string> MemoryTextFile::read_line() {
    return lines_.next_line();
}

}  // namespace brelon::platform
