// The bridge's sources with real descriptors and processes: names read, standard input to its
// end, a command's lines, its restarts with a growing delay on the test's clock, what it
// inherits, and its end with the source; an MQTT source against a port that refuses.
#include "bridge/source.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge/exec_source.h"
#include "bridge/input_source.h"
#include "bridge/mqtt_source.h"
#include "bridge/source_name.h"
#include "support/bridge_sources.h"
#include "support/fakes.h"

namespace brelon::bridge {
namespace {

using testing::drive_source;
using testing::FakeClock;
using testing::occurrences;

TEST(SourceNames, CommandsAreSplitIntoWordsWithoutAShell) {
    using Words = std::vector<std::string>;
    // Two spaces, or a tab, part words just as one space does; no empty word comes of them.
    EXPECT_EQ(command_words("rtl_433  -F json\t-M time:unix"),
              (Words{"rtl_433", "-F", "json", "-M", "time:unix"}));
    // Single quotes keep the double quotes inside them, "" gives an empty word, and quoted text
    // joins what it touches: x"y z" becomes the one word xy z.
    EXPECT_EQ(command_words(R"(sh -c 'echo "a b"; exit 3' "" x"y z")"),
              (Words{"sh", "-c", R"(echo "a b"; exit 3)", "", "xy z"}));
    // Characters special to a shell are plain text here, so nothing is substituted, chained or
    // piped.
    EXPECT_EQ(command_words("a $(b) `c` ; d | e"), (Words{"a", "$(b)", "`c`", ";", "d", "|", "e"}));
    // No words at all and a quote left open both give nullopt, not an empty or partial list.
    EXPECT_EQ(command_words("   "), std::nullopt);
    EXPECT_EQ(command_words("a 'b"), std::nullopt);
}

// The parser returns either the parts of the name or a string with the reason, so the tests ask
// which of the two the variant holds.
TEST(SourceNames, MqttTopicsAreReadWithHostPortAndTopic) {
    struct Case {
        std::string name;
        std::string host;
        int port;
        std::string topic;
    };
    const Case good[] = {
        {"mqtt://localhost/weather/loop", "localhost", 1883, "weather/loop"},
        {"mqtt://127.0.0.1:1884/rtl_433/+/events", "127.0.0.1", 1884, "rtl_433/+/events"},
        {"mqtt://[::1]:8883/a/#", "::1", 8883, "a/#"},
        {"mqtt://[::1]/a", "::1", 1883, "a"},
    };
    for (const Case& c : good) {
        const auto read = parse_mqtt_topic(c.name);
        ASSERT_TRUE(std::holds_alternative<MqttTopic>(read)) << c.name;
        const auto& topic = std::get<MqttTopic>(read);
        EXPECT_EQ(topic.host, c.host);
        EXPECT_EQ(topic.port, c.port);
        EXPECT_EQ(topic.topic, c.topic);
    }
    // Port 65536 is one past the largest, and "a/#/b" is refused because MQTT allows # only as the
    // last level of a topic filter.
    for (const char* bad :
         {"mqtt://host", "mqtt://host/", "mqtt://:1883/t", "mqtt://h:0/t", "mqtt://h:65536/t",
          "mqtt://h:x/t", "mqtt://h:/t", "mqtt://[::1/t", "mqtt://h/a/#/b", "http://h/t"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_mqtt_topic(bad))) << bad;
    }
}

// The delay is 1000 ms doubled for each earlier try: 4 gives 1000 * 16 = 16000. For 9 the doubling
// would give 512000, so the limit of 300000 holds. The try number 1000 checks that a very long
// outage does not overflow the doubling.
TEST(SourceNames, RetriesWaitLongerEachTimeUpToFiveMinutes) {
    EXPECT_EQ(retry_delay_ms(0), 1000);
    EXPECT_EQ(retry_delay_ms(1), 2000);
    EXPECT_EQ(retry_delay_ms(4), 16000);
    EXPECT_EQ(retry_delay_ms(9), 300000);
    EXPECT_EQ(retry_delay_ms(1000), 300000);
}

// Joins a source to a real Intake on a fake clock; readings the intake takes end up in readings_.
// The source and the intake write to separate logs, so a test can compare the whole text of one
// without lines from the other.
class SourceTest : public ::testing::Test {
  protected:
    SourceTest()
        : intake_({}, intake_log_, clock_, [this](std::span<const Reading> taken) {
              readings_.insert(readings_.end(), taken.begin(), taken.end());
          }) {}

    std::unique_ptr<Source> open(const std::string& name) {
        return testing::open_named_source(name, intake_, log_, clock_);
    }
    bool logged(const std::string& text) const {
        return log_.text().find(text) != std::string::npos;
    }
    // The time is the test clock's, in whole Unix seconds, so the message is current when it is
    // made. Two messages made at the same moment differ only in humidity.
    std::string message(double humidity) const {
        const auto now = std::chrono::floor<std::chrono::seconds>(clock_.wall_now());
        return R"({"model": "M", "id": 1, "humidity": )" + std::to_string(humidity) +
               R"(, "time": ")" + std::to_string(now.time_since_epoch().count()) + R"("})";
    }

    FakeClock clock_;
    platform::MemoryLog log_;
    platform::MemoryLog intake_log_;
    // Declared after the log and the clock, since its constructor is given both.
    Intake intake_;
    std::vector<Reading> readings_;
};

TEST_F(SourceTest, ABadSourceNameIsRefusedWithItsReason) {
    for (const char* bad : {"", "stdin", "exec:", "exec:'", "mqtt://h", "file:/tmp/x"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_source_name(bad))) << bad;
    }
}

// Both lines are in the pipe and its write end is closed before the source reads, so the source
// meets the data first and then the end. A negative descriptor is its sign that nothing is left to
// wait for.
TEST_F(SourceTest, AnInputIsReadToItsEndAndTheEndIsTold) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    InputSource source(fds[0], "standard input", intake_, log_);
    const std::string lines = message(40) + "\n" + message(41) + "\n";
    ASSERT_EQ(::write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fds[1]);
    EXPECT_TRUE(drive_source(source, clock_, [&] { return source.descriptor() < 0; }));
    EXPECT_EQ(readings_.size(), 2u);
    EXPECT_EQ(log_.text(),
              "standard input ended: no more readings come; the bridge goes on "
              "answering from the readings it keeps\n");
    ::close(fds[0]);
}

TEST_F(SourceTest, ACommandIsStartedAgainWithAGrowingDelay) {
    // The single quotes carry the message's double quotes through the word splitting; printf
    // itself turns \n into a line end.
    const auto source = open("exec:printf '%s\\n' '" + message(40) + "'");
    // A deadline appears once the command has ended and its restart is set, so this waits for the
    // whole first run.
    ASSERT_TRUE(drive_source(*source, clock_, [&] { return source->deadline_ms().has_value(); }));
    EXPECT_EQ(readings_.size(), 1u);
    EXPECT_TRUE(logged("ended (exit status 0); it is started again in 1 s")) << log_.text();
    // One millisecond short of the delay, on_deadline must do nothing: a caller may call it early
    // without harm.
    clock_.advance(0.999);
    source->on_deadline();
    EXPECT_EQ(occurrences(log_.text(), "started the command"), 1u) << "started before its time";
    clock_.advance(0.001);
    // It starts again, ends soon again, and waits twice as long; a repeat of the same
    // transmission a second later counts once.
    ASSERT_TRUE(drive_source(
        *source, clock_, [&] { return occurrences(log_.text(), "started again in 2 s") == 1; }));
    EXPECT_EQ(occurrences(log_.text(), "started the command"), 2u);
    EXPECT_EQ(readings_.size(), 1u);
}

// The failure is told as soon as the source is opened, without driving it, and the source is still
// usable. The deadline is the first retry delay, 1000 ms from now.
TEST_F(SourceTest, ACommandThatCannotRunIsToldAndTriedAgain) {
    const auto source = open("exec:/nonexistent/rtl_433 -F json");
    EXPECT_TRUE(
        logged("the command /nonexistent/rtl_433 -F json could not be run: No such file "
               "or directory"))
        << log_.text();
    ASSERT_TRUE(source->deadline_ms());
    EXPECT_EQ(*source->deadline_ms(), clock_.monotonic_ms() + 1000);
}

TEST_F(SourceTest, ACommandInheritsOnlyTheStandardDescriptors) {
    // A descriptor of the bridge's without close-on-exec must not reach the command either.
    const int leaky = ::dup(STDERR_FILENO);
    const std::string fd = std::to_string(leaky);
    // The shell looks for the number among its own open descriptors. If it were there, a "leaked"
    // line would come as well and the count below would be 2; the "done" line proves that the
    // command ran at all.
    const auto source = open("exec:sh -c 'test -e /proc/$$/fd/" + fd +
                             R"( && echo "{\"leaked\": 1}"; echo "{\"done\": 1}"')");
    ASSERT_TRUE(drive_source(*source, clock_, [&] { return source->deadline_ms().has_value(); }));
    ::close(leaky);
    EXPECT_EQ(intake_.skipped(SkipReason::not_a_reading), 1) << intake_log_.text();
    EXPECT_EQ(intake_log_.text(),
              "skipped input, not a reading of rtl_433 or weewx: {\"done\": 1}\n");
}

TEST_F(SourceTest, TheCommandEndsWithItsSource) {
    auto source = open("exec:sleep 1000");
    auto* exec = dynamic_cast<ExecSource*>(source.get());
    ASSERT_NE(exec, nullptr);
    // Taken before the reset, as the source is gone afterwards. The sleep is far longer than the
    // test, so the command does not end by itself.
    const pid_t pid = exec->pid();
    ASSERT_GT(pid, 0);
    source.reset();
    // Signal 0 only asks whether the process exists. One that was killed but not waited for still
    // exists as a zombie and gives 0, so -1 shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1) << "the command still runs, or was not reaped";
}

// The refusals are real ones from a local port, while the delays run on the test's clock:
// advancing it by 1 s makes the second try due, and that try's failure doubles the delay to 2 s.
TEST_F(SourceTest, AnMqttBrokerThatRefusesIsTriedAgainWithAGrowingDelay) {
    const testing::RefusingPort refusing;
    const auto source =
        open("mqtt://127.0.0.1:" + std::to_string(refusing.port()) + "/weather/loop");
    ASSERT_TRUE(drive_source(*source, clock_, [&] { return logged("connecting again in 1 s"); }))
        << log_.text();
    clock_.advance(1);
    ASSERT_TRUE(drive_source(*source, clock_, [&] { return logged("connecting again in 2 s"); }))
        << log_.text();
    EXPECT_TRUE(logged("the MQTT topic weather/loop at 127.0.0.1:" +
                       std::to_string(refusing.port()) + ": Connection refused"))
        << log_.text();
}

}  // namespace
}  // namespace brelon::bridge
