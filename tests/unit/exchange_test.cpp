// The command exchange against a scripted station: what it sends, what it gathers, what the
// console shows, and that no silent or endless station can hold it.
#include "station/exchange.h"

#include <gtest/gtest.h>

#include <deque>

#include "station/serial_kit.h"
#include "support/fakes.h"

namespace brelon::testing {
namespace {

// A station line driven by poll counts: each burst arrives after its number of empty polls
// (counted from the previous burst's arrival). After the last burst the line stays silent.
class ScriptedLine final : public station::SerialLine {
  public:
    struct Burst {
        int polls_before;
        std::string bytes;
    };
    explicit ScriptedLine(std::vector<Burst> bursts) : bursts_(bursts.begin(), bursts.end()) {}

    int serial_data_waiting() override {
        ++polls_;
        if (!waiting_.empty()) {
            return 1;
        }
        if (bursts_.empty()) {
            return 0;
        }
        if (bursts_.front().polls_before > 0) {
            --bursts_.front().polls_before;
            return 0;
        }
        waiting_.insert(waiting_.end(), bursts_.front().bytes.begin(), bursts_.front().bytes.end());
        bursts_.pop_front();
        return 1;
    }
    uint8_t serial_read_byte() override {
        char byte = waiting_.front();
        waiting_.pop_front();
        return static_cast<uint8_t>(byte);
    }
    int serial_send_byte(uint8_t byte) override {
        sent_ += static_cast<char>(byte);
        return 1;
    }
    void serial_send_text(std::string_view text) override { sent_ += text; }
    int receive_descriptor() const override { return -1; }

    const std::string& sent() const { return sent_; }
    std::size_t still_waiting() const { return waiting_.size(); }
    long polls() const { return polls_; }

  private:
    std::deque<Burst> bursts_;
    std::deque<char> waiting_;
    std::string sent_;
    long polls_ = 0;
};

// A keyboard on which a key is pressed once the read has looked `looks_before` times.
class LateKeyboard final : public platform::Keyboard {
  public:
    LateKeyboard(int looks_before, std::string key) : looks_before_(looks_before), key_(key) {}
    std::string take_key() override {
        if (looks_before_ < 0 || looks_before_-- > 0) {
            return {};
        }
        return std::exchange(key_, {});
    }
    int descriptor() const override { return 0; }

  private:
    int looks_before_;
    std::string key_;
};

constexpr int cycle = station::polls_per_cycle;

struct ReadCase {
    const char* what;
    std::vector<ScriptedLine::Burst> station;
    std::string character_before;  // the station character when the read starts
    int key_after_looks;           // -1: nobody at the keyboard
    std::string reply;
    std::string console;
    std::size_t left_waiting;
    long max_polls;  // a bound on how long the read took, in polls
};

TEST(ReadReply, GathersOneLineAndEndsOnEveryKindOfSilence) {
    const ReadCase cases[] = {
        {"LF 7 2 CR LF at once", {{0, "\n72\r\n"}}, "\r", -1, "72", "72\n", 0, 10},
        {"two lines in one burst: the second is thrown away",
         {{0, "12\r34\r\n"}},
         "\r",
         -1,
         "12",
         "12\n",
         0,
         20},
        {"bytes with pauses shorter than a cycle",
         {{10, "1"}, {cycle - 1, "2"}, {cycle - 1, "\r"}},
         "\r",
         -1,
         "12",
         "12\n",
         0,
         3 * cycle},
        {"a key after two characters and silence: no drain",
         {{0, "ab"}, {cycle, "cd\r"}},
         "\r",
         2,
         "ab",
         "ab",
         2,
         cycle + 5},
        {"a key while the station goes on: the next byte is taken but not kept",
         {{0, "ab"}, {5, "cd\r"}},
         "\r",
         1,
         "ab",
         "ab",
         2,
         20},
        {"silent at the first command", {}, "\r", -1, "", "", 0, cycle + 1},
        {"silent after an LF", {{0, "\n"}}, "\r", -1, "", "", 0, cycle + 2},
        {"a stale key is not taken for the reply", {}, "x", -1, "", "", 0, cycle + 1},
        {"stops mid-line with nobody at the keyboard",
         {{0, "4"}, {0, "2"}},
         "\r",
         -1,
         "42",
         "42",
         0,
         station::silent_cycles_bound * (cycle + 1) + 10},
        {"an endless line ends at the bound and is drained",
         {{0, std::string(3000, 'x')}},
         "\r",
         -1,
         std::string(station::reply_bound, 'x'),
         std::string(station::reply_bound, 'x') + "\n",
         0,
         4000},
    };
    for (const ReadCase& c : cases) {
        FakePlatform fake;
        ScriptedLine line(c.station);
        LateKeyboard keyboard(c.key_after_looks, "k");
        station::ExchangeState state;
        state.station_character = c.character_before;
        station::PortSettings port;
        port.port = 1;
        station::StationExchange exchange(line, port, fake.console, keyboard, fake.end_request,
                                          state);
        exchange.read_reply();
        EXPECT_EQ(state.reply_text, c.reply) << c.what;
        EXPECT_EQ(fake.console.text(), c.console) << c.what;
        EXPECT_EQ(line.still_waiting(), c.left_waiting) << c.what;
        EXPECT_LE(line.polls(), c.max_polls) << c.what;
    }
}

TEST(ReadReply, SilenceMidLineIsWaitedForUntilTheBound) {
    // Just under the bound the station is still waited for; the reply then completes.
    FakePlatform fake;
    const int quiet = (station::silent_cycles_bound - 1) * (cycle + 1) - 2;
    ScriptedLine line({{0, "4"}, {quiet, "2\r"}});
    station::ExchangeState state;
    station::PortSettings port;
    port.port = 1;
    fake.keyboard.set_present(true);
    station::StationExchange exchange(line, port, fake.console, fake.keyboard, fake.end_request,
                                      state);
    exchange.read_reply();
    EXPECT_EQ(state.reply_text, "42");
    EXPECT_EQ(fake.console.text(), "42\n");
}

TEST(SendCommand, SendsTheTextAndCrLf) {
    struct Case {
        const char* what;
        std::string outgoing;
        int16_t port;
        station::CommandEcho echo;
        std::string sent;
        std::string console;
    };
    const Case cases[] = {
        {"a command", "ATRTO", 1, station::CommandEcho::hidden, "ATRTO\r\n", ""},
        {"the empty text: only CR LF", "", 1, station::CommandEcho::hidden, "\r\n", ""},
        {"port 0: only the line end goes to the kit", "ATRT", 0, station::CommandEcho::hidden,
         "\r\n", ""},
        {"the reset utility shows it first", "ATZ", 1, station::CommandEcho::shown, "ATZ\r\n",
         "ATZ\n"},
    };
    for (const Case& c : cases) {
        FakePlatform fake;
        ScriptedLine line({});
        station::ExchangeState state;
        state.outgoing_text = c.outgoing;
        station::PortSettings port;
        port.port = c.port;
        station::StationExchange exchange(line, port, fake.console, fake.keyboard, fake.end_request,
                                          state, c.echo);
        exchange.send_command();
        EXPECT_EQ(line.sent(), c.sent) << c.what;
        EXPECT_EQ(fake.console.text(), c.console) << c.what;
    }
}

TEST(ResetVariant, TheAnswerAppearsUnderTheCommand) {
    FakePlatform fake;
    ScriptedLine line({{3, "OK\r\n"}});
    station::ExchangeState state;
    state.outgoing_text = "ATZ";
    station::PortSettings port;
    port.port = 1;
    station::StationExchange exchange(line, port, fake.console, fake.keyboard, fake.end_request,
                                      state, station::CommandEcho::shown);
    exchange.send_command();
    exchange.read_reply();
    EXPECT_EQ(fake.console.text(), "ATZ\nOK\n");
}

TEST(Exchange, PortZeroNeverPollsTheLine) {
    FakePlatform fake;
    ScriptedLine line({{0, "stale\r"}});
    station::ExchangeState state;
    station::PortSettings port;  // number 0
    station::StationExchange exchange(line, port, fake.console, fake.keyboard, fake.end_request,
                                      state);
    exchange.read_reply();
    EXPECT_EQ(state.reply_text, "");
    EXPECT_EQ(line.polls(), 0);
}

TEST(Exchange, DrainDiscardsAtMostItsBound) {
    FakePlatform fake;
    ScriptedLine line({{0, std::string(10000, 'z')}});
    station::ExchangeState state;
    station::PortSettings port;
    port.port = 1;
    station::StationExchange exchange(line, port, fake.console, fake.keyboard, fake.end_request,
                                      state);
    exchange.drain_station_input();
    EXPECT_EQ(line.still_waiting(), 10000 - station::drain_bound);
}

TEST(Exchange, AnEndRequestStopsAReadAtTheEndOfItsCycle) {
    FakePlatform fake;
    ScriptedLine line({});
    station::ExchangeState state;
    station::PortSettings port;
    port.port = 1;
    fake.end_request.request();
    station::StationExchange exchange(line, port, fake.console, fake.keyboard, fake.end_request,
                                      state);
    EXPECT_THROW(exchange.read_reply(), platform::EndRequested);
    EXPECT_THROW(exchange.wait_station_char(), platform::EndRequested);
}

}  // namespace
}  // namespace brelon::testing
