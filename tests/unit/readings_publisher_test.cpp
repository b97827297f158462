// The bridge's readings published to a readings store: what the door's query would keep of
// the bridge's answers, nothing while the bridge has no reading, and a failing store told once.
#include "bridge/readings_publisher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "station/query.h"
#include "support/program_run.h"

namespace brelon::bridge {
namespace {

using namespace std::chrono_literals;

const std::chrono::system_clock::time_point taken{1'800'000'000s};

// Every command answered "=COMMAND", the date and two readings as a station gives them.
std::string answering(std::string_view command) {
    const std::map<std::string_view, std::string> replies = {
        {"ATRD", "26/12/25"}, {"ATRTO", "T088"}, {"ATRB", "B2999"}};
    auto found = replies.find(command);
    return found != replies.end() ? found->second : "=" + std::string(command);
}

std::string no_readings(std::string_view command) {
    if (command == "ATRT") {
        return "13:45:02";
    }
    return command == "ATRA" ? "N" : "T-32768";
}

TEST(ReadingsPublisher, TheStoreGetsWhatTheDoorsQueryWouldKeep) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "readings.json").string();
    platform::MemoryLog log;
    {
        ReadingsPublisher publisher(store::open_readings_store(path).store, log);
        publisher.publish(answering, taken);
        publisher.wait_until_written();
    }
    const store::ReadOutcome read = store::open_readings_store(path).store->read();
    ASSERT_TRUE(read.readings) << read.reason;
    EXPECT_EQ(read.readings->taken, taken);
    const readings::StationReadings& kept = read.readings->readings;
    EXPECT_EQ(kept.station_date, "12/25/26");
    EXPECT_EQ(kept.reply("ATRTO"), "T088");
    EXPECT_EQ(kept.reply("ATRWGL"), "=ATRWGL");
    std::size_t kept_steps = 0;
    for (const station::QueryStep& step : station::query_steps) {
        kept_steps += step.kept == station::Kept::reply ? 1 : 0;
    }
    EXPECT_EQ(kept.replies.size(), kept_steps);
    EXPECT_EQ(log.text(), "");
}

TEST(ReadingsPublisher, WithoutAReadingNothingIsPublishedAndTheLogSaysSoOnce) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "readings.json").string();
    platform::MemoryLog log;
    ReadingsPublisher publisher(store::open_readings_store(path).store, log);
    for (int minute = 0; minute < 3; ++minute) {
        publisher.publish(no_readings, taken + minute * 1min);
        publisher.wait_until_written();
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the last readings age, none are made up";
    publisher.publish(answering, taken + 3min);
    publisher.wait_until_written();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(log.text(), "no fresh readings: nothing published to file " + path +
                              " until there are\nreadings to publish again to file " + path + "\n");
}

TEST(ReadingsPublisher, AStoreThatFailsIsToldOnceAndAgainWhenItWorks) {
    testing::TempDir dir;
    const std::filesystem::path missing = dir.path() / "not-yet";
    const std::string path = (missing / "readings.json").string();
    platform::MemoryLog log;
    ReadingsPublisher publisher(store::open_readings_store(path).store, log);
    for (int minute = 0; minute < 3; ++minute) {
        publisher.publish(answering, taken + minute * 1min);
        publisher.wait_until_written();
    }
    std::filesystem::create_directory(missing);
    publisher.publish(answering, taken + 3min);
    publisher.wait_until_written();
    publisher.publish(answering, taken + 4min);
    publisher.wait_until_written();
    const std::string text = log.text();
    const std::string failed = "readings not published to file " + path + ": ";
    EXPECT_EQ(text.find(failed), 0u) << text;
    EXPECT_EQ(text.find(failed, 1), std::string::npos) << "told once: " << text;
    EXPECT_TRUE(text.ends_with("readings published to file " + path + " again\n")) << text;
    EXPECT_TRUE(store::open_readings_store(path).store->read().readings);
}

}  // namespace
}  // namespace brelon::bridge
