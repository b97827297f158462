// Files in the current directory as DOS found them: a name matches exactly, else the same
// name in any case; text is read line by line with CR LF, LF or CR line ends, a Ctrl-Z ends
// the text, and a line or a file too long for string space fails the read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brelon::platform {

// Far beyond every line of the files the programs read (drop files, BRELON.CFG, the station's
// settings): a line longer than this, or more text than this read from one file, fails as it ran
// out of string space, and reading never holds more than this in memory. What a reader never
// asks for is never read: a file may be larger than the lines it is read for.
inline constexpr std::size_t longest_text_line = 512;
inline constexpr std::uint64_t largest_text_file = 64 * 1024;

class TextFile {
  public:
    virtual ~TextFile() = default;
    // The next line without its line end; nullopt at the end of the text.
    // Raises RunTimeFailure when the file cannot be read, and out of string space for a line
    // longer than longest_text_line or once more than largest_text_file was read.
    virtual std::optional<std::string> read_line() = 0;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // The name of the directory entry that stands for `dos_name` (any kind of entry,
    // directories included); nullopt when there is none.
    virtual std::optional<std::string> find(std::string_view dos_name) const = 0;
    // Opens a file for reading as text; raises RunTimeFailure (a directory gives 75).
    virtual std::unique_ptr<TextFile> open_text(const std::string& name) const = 0;
    // Where find() looks, for the operator told that a file is not there.
    virtual std::string directory() const = 0;
};

// Splits a byte stream into lines; fed in chunks so a line end may straddle two of them.
class LineSplitter {
  public:
    // Appends bytes read from the file.
    void feed(std::string_view bytes);
    // Marks the end of the file: what is left after the last line end is a last line.
    void finish() { finished_ = true; }
    // The next complete line, if one is there. Raises out of string space once the line
    // being read or the text fed passes its bound.
    std::optional<std::string> next_line();
    // True once Ctrl-Z or the end of the file was reached and every line was taken.
    bool exhausted() const;

  private:
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;       // no line end before this offset: a long line is searched once
    std::uint64_t text_bytes_ = 0;  // fed before any Ctrl-Z
    bool finished_ = false;
    bool ended_by_ctrl_z_ = false;
    bool skip_lf_ = false;
};

// The current directory.
class DirectoryFileSystem final : public FileSystem {
  public:
    std::optional<std::string> find(std::string_view dos_name) const override;
    std::unique_ptr<TextFile> open_text(const std::string& name) const override;
    // The absolute path of the current directory; "." when it cannot be told.
    std::string directory() const override;
};

// A text file held in memory, read with the same line rules (for tests and fixtures).
class MemoryTextFile final : public TextFile {
  public:
    explicit MemoryTextFile(std::string_view contents);
    std::optional<std::string> read_line() override;

  private:
    LineSplitter lines_;
};

}  // namespace brelon::platform
