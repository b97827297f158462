#include "store/readings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/readings_document.h"
#include "support/program_run.h"

namespace brelon::store {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::TempDir;

StoredReadings sample(std::string outdoor, std::chrono::seconds taken) {
    return {{"07/14/95", {{"ATRT", "13:45:02"}, {"ATRTO", std::move(outdoor)}, {"ATRB", "B2999"}}},
            std::chrono::system_clock::time_point(taken)};
}

std::unique_ptr<ReadingsStore> open_store(const std::string& name) {
    OpenedStore opened = open_readings_store(name);
    EXPECT_TRUE(opened.store) << opened.reason;
    return std::move(opened.store);
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The current directory, put back when the test is done with it.
class InDirectory {
  public:
    explicit InDirectory(const fs::path& directory) : before_(fs::current_path()) {
        fs::current_path(directory);
    }
    ~InDirectory() { fs::current_path(before_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

  private:
    fs::path before_;
};

TEST(StoreName, NamesAFileOrAnMqttTopic) {
    struct Case {
        std::string name;
        std::string description;  // empty: unusable
        std::string_view reason;
    };
    const Case cases[] = {
        {"/srv/bbs/readings.json", "file /srv/bbs/readings.json", ""},
        {"mqtt://192.0.2.7/weather/brelon", "MQTT topic weather/brelon at 192.0.2.7:1883", ""},
        {"MQTT://broker.lan:1884/w", "MQTT topic w at broker.lan:1884", ""},
        {"mqtt://[2001:db8::7]:8883/a/b", "MQTT topic a/b at [2001:db8::7]:8883", ""},
        {"mqtt://[::1]/a", "MQTT topic a at [::1]:1883", ""},
        {"", "", "no readings store is named"},
        {"mqtts://broker/w", "", "mqtts:// is not a kind of readings store"},
        {"mqtt://broker", "", "no topic after the broker"},
        {"mqtt://broker/", "", "the topic is empty"},
        {"mqtt://broker/weather/+/now", "", "wildcard"},
        {"mqtt://broker/weather/#", "", "wildcard"},
        {"mqtt://broker/$SYS/x", "", "the broker's own"},
        {"mqtt://broker/w\xff", "", "not valid UTF-8"},
        {"mqtt:///w", "", "no broker host"},
        {"mqtt://:1883/w", "", "no broker host"},
        {"mqtt://broker:0/w", "", "the port \"0\" is not a number from 1 to 65535"},
        {"mqtt://broker:65536/w", "", "the port \"65536\""},
        {"mqtt://broker:/w", "", "the port \"\""},
        {"mqtt://broker:x1/w", "", "the port \"x1\""},
        {"mqtt://2001:db8::7/w", "", "an IPv6 address goes in brackets"},
        {"mqtt://[2001:db8::7/w", "", "an IPv6 address goes in brackets"},
        {"mqtt://[::1]x/w", "", "an IPv6 address goes in brackets"},
        {"mqtt://user:secret@broker/w", "", "user names and passwords are not supported"},
        {"/srv/bbs/", "", "names a directory"},
        {"/srv/bbs/..", "", "names a directory"},
    };
    for (const Case& c : cases) {
        const OpenedStore opened = open_readings_store(c.name);
        if (c.description.empty()) {
            EXPECT_FALSE(opened.store) << c.name;
            EXPECT_NE(opened.reason.find(c.reason), std::string::npos)
                << c.name << ": " << opened.reason;
        } else {
            ASSERT_TRUE(opened.store) << c.name << ": " << opened.reason;
            EXPECT_EQ(opened.store->description(), c.description);
            EXPECT_EQ(opened.reason, "");
        }
    }
}

TEST(FileStore, ReadsBackWhatItWroteAndLeavesOnlyAFileEveryoneMayRead) {
    TempDir dir;
    const fs::path path = dir.path() / "readings.json";
    auto store = open_store(path.string());
    const ReadOutcome before = store->read();
    EXPECT_FALSE(before.readings);
    EXPECT_EQ(before.trouble, Trouble::no_readings);
    EXPECT_EQ(before.reason, "no readings: " + path.string() + " does not exist yet");

    const mode_t umask_before = ::umask(077);
    const WriteOutcome first = store->write(sample("T088", 1000s));
    const WriteOutcome second = store->write(sample("T\xF8 91", 2000s));
    ::umask(umask_before);
    ASSERT_TRUE(first.written) << first.reason;
    ASSERT_TRUE(second.written) << second.reason;
    EXPECT_EQ(second.reason, "");

    const ReadOutcome read = open_store(path.string())->read();
    ASSERT_TRUE(read.readings) << read.reason;
    EXPECT_EQ(read.readings->readings.replies, sample("T\xF8 91", 0s).readings.replies);
    EXPECT_EQ(read.readings->taken, std::chrono::system_clock::time_point(2000s));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(FileStore, AReaderDuringManyWritesSeesOnlyWholeDocuments) {
    TempDir dir;
    const std::string name = (dir.path() / "readings.json").string();
    auto writer = open_store(name);
    // Documents of different lengths, so a torn one could not parse.
    const StoredReadings short_one = sample("T088", 1000s);
    const StoredReadings long_one = sample("T088" + std::string(900, 'x'), 2000s);
    ASSERT_TRUE(writer->write(short_one).written);

    std::atomic<bool> writing{true};
    std::thread writes([&] {
        for (int i = 0; i < 300; ++i) {
            writer->write(i % 2 ? short_one : long_one);
        }
        writing = false;
    });
    auto reader = open_store(name);
    int reads = 0;
    std::vector<std::string> failures;
    while (writing || reads < 10) {
        const ReadOutcome read = reader->read();
        ++reads;
        if (!read.readings) {
            failures.push_back(read.reason);
        } else if (read.readings->readings.replies != short_one.readings.replies &&
                   read.readings->readings.replies != long_one.readings.replies) {
            failures.push_back("a mixture of two documents");
        }
    }
    writes.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << reads
                                  << " reads failed, first: " << failures.front();
}

TEST(FileStore, ASymbolicLinkAtThePathIsNeitherFollowedNorWrittenThrough) {
    TempDir dir;
    const fs::path victim = dir.write("victim", "not readings");
    const fs::path path = dir.path() / "readings.json";
    fs::create_symlink(victim, path);
    auto store = open_store(path.string());

    const ReadOutcome read = store->read();
    EXPECT_FALSE(read.readings);
    EXPECT_EQ(read.trouble, Trouble::not_readable);
    EXPECT_EQ(read.reason,
              "not readable: " + path.string() + " is a symbolic link, which is not followed");

    ASSERT_TRUE(store->write(sample("T088", 1000s)).written);
    EXPECT_EQ(contents(victim), "not readings");
    EXPECT_FALSE(fs::is_symlink(path)) << "the link itself was replaced";
    EXPECT_TRUE(store->read().readings);
}

TEST(FileStore, ARelativePathIsTakenFromTheDirectoryCurrentWhenTheStoreIsOpened) {
    TempDir dir;
    TempDir elsewhere;
    std::unique_ptr<ReadingsStore> store;
    {
        const InDirectory in(dir.path());
        store = open_store("node/readings.json");
    }
    fs::create_directory(dir.path() / "node");
    const InDirectory in(elsewhere.path());
    EXPECT_EQ(store->description(), "file " + (dir.path() / "node/readings.json").string());
    ASSERT_TRUE(store->write(sample("T088", 1000s)).written);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "node/readings.json"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "node"));
}

TEST(FileStore, WhatIsNotAReadingsFileIsNoReadingsWithAReason) {
    TempDir dir;
    fs::create_directory(dir.path() / "a_directory");
    ASSERT_EQ(::mkfifo((dir.path() / "a_fifo").c_str(), 0644), 0);
    dir.write("huge", std::string(document_bound + 1, ' '));
    dir.write("garbage", "T088\r\n");
    dir.write("empty", "");
    struct Case {
        std::string file;
        Trouble trouble;
        std::string reason;  // after the path
    };
    const Case cases[] = {
        {"a_directory", Trouble::not_readable, "is not a regular file"},
        {"a_fifo", Trouble::not_readable, "is not a regular file"},  // and no wait for a writer
        {"huge", Trouble::not_readable, "is longer than 256 KiB"},
        {"garbage", Trouble::not_parseable, "not parseable: not JSON (error at byte 1)"},
        {"empty", Trouble::not_parseable, "not parseable: not JSON"},
    };
    for (const Case& c : cases) {
        const ReadOutcome read = open_store((dir.path() / c.file).string())->read();
        EXPECT_FALSE(read.readings);
        EXPECT_EQ(read.trouble, c.trouble) << c.file;
        EXPECT_NE(read.reason.find(c.reason), std::string::npos) << read.reason;
    }
}

TEST(FileStore, AWriteThatCannotBeDoneSaysWhyAndLeavesNothing) {
    TempDir dir;
    const WriteOutcome missing_directory =
        open_store((dir.path() / "gone/readings.json").string())->write(sample("T088", 1000s));
    EXPECT_FALSE(missing_directory.written);
    EXPECT_EQ(missing_directory.trouble, Trouble::not_written);
    EXPECT_TRUE(missing_directory.reason.starts_with("cannot create " + dir.path().string() +
                                                     "/gone/.readings.json."))
        << missing_directory.reason;
    EXPECT_NE(missing_directory.reason.find("No such file or directory"), std::string::npos);

    fs::create_directory(dir.path() / "taken");
    fs::create_directory(dir.path() / "taken/inside");
    const WriteOutcome over_a_directory =
        open_store((dir.path() / "taken").string())->write(sample("T088", 1000s));
    EXPECT_FALSE(over_a_directory.written);
    EXPECT_NE(over_a_directory.reason.find("cannot rename"), std::string::npos)
        << over_a_directory.reason;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the temporary file was removed";
}

}  // namespace
}  // namespace brelon::store
