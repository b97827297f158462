/*
 * Checks how text files are found, opened and cut into lines, and which failure number each
 * problem raises. The splitter is tested first on chunks in memory, since line ends and the end
 * mark may fall anywhere between two reads. Its size bounds are then tried through an in-memory
 * file, and the directory tests repeat the main cases on real files in a temporary working
 * directory. The last test fixes the mapping from errno to failure numbers.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/failures.h"
#include "support/program_run.h"

namespace brelon::platform {
namespace {

// Takes out all ready lines after every chunk, as a reader would, so a CR at the end of one chunk
// is handled before the LF of the next arrives.
std::vector<std::string> lines_of(const std::vector<std::string_view>& chunks) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::string_view chunk : chunks) {
        splitter.feed(chunk);
        while (auto line = splitter.next_line()) {
            lines.push_back(*line);
        }
    }
    // A last line without a line end comes out only after this call, because until then more of it
    // could follow.
    splitter.finish();
    while (auto line = splitter.next_line()) {
        lines.push_back(*line);
    }
    return lines;
}

TEST(LineSplitter, EndsLinesAtCrLfLfOrCrAndTextAtCtrlZ) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines_of({"a\r\nb\nc\rd"}), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(lines_of({"a\r", "\nb\r\n"}), (Lines{"a", "b"}));  // CR LF split between reads
    EXPECT_EQ(lines_of({"a\r\n\r\nb"}), (Lines{"a", "", "b"}));
    // The first CR ends "a"; the second belongs to the CR LF and ends an empty line, so there are
    // three lines and not four.
    EXPECT_EQ(lines_of({"a\r\r\nb"}), (Lines{"a", "", "b"}));
    // The literal is in two pieces because "c" is a hex digit and would otherwise be read as part
    // of the \x1a escape.
    EXPECT_EQ(lines_of({"a\r\nb\x1a"
                        "c\r\n"}),
              (Lines{"a", "b"}));
    EXPECT_EQ(lines_of({"a\r\n\x1a"}), (Lines{"a"}));
    // The end mark holds across reads: a chunk fed after Ctrl-Z adds no lines.
    EXPECT_EQ(lines_of({"a\r\n", "\x1a", "more\r\n"}), (Lines{"a"}));
    EXPECT_EQ(lines_of({""}), (Lines{}));
    EXPECT_EQ(lines_of({"no end"}), (Lines{"no end"}));
}

// The number of the failure reading every line of `text` raises; 0 when it raises none.
int failure_reading(std::string_view text) {
    try {
        MemoryTextFile file(text);
        while (file.read_line()) {
        }
    } catch (const RunTimeFailure& failure) {
        return failure.number();
    }
    return 0;
}

TEST(LineSplitter, LinesAndTextPastTheirBoundsRunOutOfStringSpace) {
    const std::string longest(longest_text_line, 'x');
    struct Case {
        std::string what;
        std::string text;
        int failure;
    };
    // Each bound is tried at its exact size and one byte over. The line end does not count towards
    // the line's length, and neither bound counts what follows Ctrl-Z. The file-bound rows consist
    // of bare line ends, so that no line can reach the line bound first.
    const Case cases[] = {
        {"the longest line, with a line end", longest + "\r\nnext\r\n", 0},
        {"the longest line, last", longest, 0},
        {"one byte longer, with a line end", longest + "x\r\n", failure::out_of_string_space},
        {"one byte longer, last", longest + "x", failure::out_of_string_space},
        {"one byte longer, after Ctrl-Z", longest + "\x1a" + "x", 0},
        {"lines filling the file bound", std::string(largest_text_file, '\n'), 0},
        {"one byte more", std::string(largest_text_file + 1, '\n'), failure::out_of_string_space},
        {"more after Ctrl-Z", "a\x1a" + std::string(largest_text_file, '\n'), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_reading(c.text), c.failure) << c.what;
    }
}

TEST(LineSplitter, ALongLineFailsBeforeItsEndIsFed) {
    LineSplitter splitter;
    splitter.feed("first\r\n");
    // Zero bytes count as ordinary characters of a line. The line is now exactly at its bound,
    // which is still allowed.
    splitter.feed(std::string(longest_text_line, '\0'));
    EXPECT_EQ(splitter.next_line(), "first");
    EXPECT_EQ(splitter.next_line(), std::nullopt);  // the line may still end in time
    splitter.feed(std::string(1, '\0'));
    EXPECT_THROW(splitter.next_line(), RunTimeFailure);
}

// Bare file names are looked up in the working directory, so each test moves into a fresh one.
// That setting belongs to the whole process, so tests of this fixture must not run on parallel
// threads.
class InDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Leaves the directory before dir_ is destroyed and puts the process back for the next test.
    void TearDown() override { std::filesystem::current_path(previous_); }
    testing::TempDir dir_;
    std::filesystem::path previous_;
};

TEST_F(InDirectory, FindsByExactNameElseInAnyCase) {
    DirectoryFileSystem files;
    EXPECT_EQ(files.find("DOOR.SYS"), std::nullopt);
    dir_.write("door.sys", "x");
    EXPECT_EQ(files.find("DOOR.SYS"), "door.sys");
    dir_.write("DOOR.SYS", "y");
    // Both spellings now exist, and the exact one wins. This needs a file system that tells upper
    // from lower case.
    EXPECT_EQ(files.find("DOOR.SYS"), "DOOR.SYS");
    std::filesystem::create_directory(dir_.path() / "Brelon.Cfg");
    EXPECT_EQ(files.find("BRELON.CFG"), "Brelon.Cfg");  // a directory counts as present
}

TEST_F(InDirectory, OpeningFailuresCarryTheirNumbers) {
    DirectoryFileSystem files;
    std::filesystem::create_directory(dir_.path() / "DIR.CFG");
    // Opens and reads one line inside the same try, so the number is caught whether the open or
    // the first read fails.
    auto number_of = [&](const std::string& name) {
        try {
            files.open_text(name)->read_line();
        } catch (const RunTimeFailure& failure) {
            return failure.number();
        }
        return 0;
    };
    EXPECT_EQ(number_of("DIR.CFG"), failure::path_file_access_error);
    EXPECT_EQ(number_of("MISSING.CFG"), failure::file_not_found);
    // Root may read a file whatever its mode bits say, so the case would not fail there.
    if (::geteuid() != 0) {
        dir_.write("LOCKED.CFG", "x");
        ::chmod((dir_.path() / "LOCKED.CFG").c_str(), 0);
        EXPECT_EQ(number_of("LOCKED.CFG"), failure::permission_denied);
    }
    // Past the file bound: its first lines are read, the text past the bound is not.
    dir_.write("LARGE.CFG", "one\r\n" + std::string(largest_text_file, '\n'));
    // The first line takes five bytes and the line ends after it fill the whole bound, so the file
    // is five bytes too long. Reading has to end in the failure, not in a normal end of file.
    auto large = files.open_text("LARGE.CFG");
    EXPECT_EQ(large->read_line(), "one");
    try {
        while (large->read_line()) {
        }
        ADD_FAILURE() << "read past the file bound";
    } catch (const RunTimeFailure& failure) {
        EXPECT_EQ(failure.number(), failure::out_of_string_space);
    }
    dir_.write("GOOD.CFG", "one\r\ntwo\x1a");
    auto file = files.open_text("GOOD.CFG");
    EXPECT_EQ(file->read_line(), "one");
    EXPECT_EQ(file->read_line(), "two");
    EXPECT_EQ(file->read_line(), std::nullopt);
}

TEST(Failures, ErrnoMapsOntoFailureNumbers) {
    // The numbers are written out instead of using the named constants, so that a changed constant
    // is noticed here.
    EXPECT_EQ(failure_number_for_errno(ENOENT), 53);
    EXPECT_EQ(failure_number_for_errno(EACCES), 70);
    EXPECT_EQ(failure_number_for_errno(EPERM), 70);
    EXPECT_EQ(failure_number_for_errno(EISDIR), 75);
    EXPECT_EQ(failure_number_for_errno(ENOTDIR), 76);
    EXPECT_EQ(failure_number_for_errno(EMFILE), 67);
    EXPECT_EQ(failure_number_for_errno(ENFILE), 67);
    EXPECT_EQ(failure_number_for_errno(EIO), 57);
    EXPECT_EQ(failure_number_for_errno(ENOMEM), 7);
}

}  // namespace
}  // namespace brelon::platform
