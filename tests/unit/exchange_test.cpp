// The command exchange against a scripted station on a fake clock: what it sends, what it
// gathers, what the console shows, and that no silent, endless or trickling station can hold it.
#include "station/exchange.h"

#include <gtest/gtest.h>

#include <deque>

#include "station/serial_kit.h"
#include "support/fakes.h"

namespace brelon::testing {
namespace {

// Goes to the exchange as cycle_ms and divides the time in elapsed_cycles(), so delays and limits
// written in cycles keep their meaning if the number changes.
constexpr int cycle = 100;  // ms

// A station line on the fake clock: each burst arrives its delay after the previous one (the
// first after the line was made); waiting for it moves the clock. After the last burst the
// line stays silent, or, closed after it, is gone.
class ScriptedLine final : public station::SerialLine {
  public:
    struct Burst {
        int delay_ms;
        std::string bytes;
    };
    ScriptedLine(FakeClock& clock, std::vector<Burst> bursts, bool closed_after = false)
        : clock_(clock),
          bursts_(bursts.begin(), bursts.end()),
          due_(clock.monotonic_ms()),
          closed_after_(closed_after) {
        if (!bursts_.empty()) {
            due_ += bursts_.front().delay_ms;
        }
    }

    // Moves every burst that is due into waiting_, not just the first, so a late look finds all
    // that arrived meanwhile. The answer is a flag, 1 or 0, not a byte count.
    int serial_data_waiting() override {
        while (!bursts_.empty() && due_ <= clock_.monotonic_ms()) {
            waiting_.insert(waiting_.end(), bursts_.front().bytes.begin(),
                            bursts_.front().bytes.end());
            bursts_.pop_front();
            if (!bursts_.empty()) {
                // Counted from the previous due time, not from now, so looking late shifts
                // nothing: delays of 10, 99 and 99 ms fall due at 10, 109 and 208 ms.
                due_ += bursts_.front().delay_ms;
            }
        }
        return waiting_.empty() ? 0 : 1;
    }
    // The only method here that moves the clock. Every call counts in waits_, but the wake size
    // and the unflushed echo are recorded only when nothing was waiting. The wait ends at the
    // first burst due, whatever serial_wake_after() asked for; that number is kept for the tests
    // to check.
    bool serial_wait_data(int wait_ms, int) override {
        ++waits_;
        if (serial_data_waiting() != 0) {
            return true;
        }
        wakes_asked_.push_back(wake_after_);
        if (console_ != nullptr) {
            unflushed_at_waits_.emplace_back(console_->unflushed());
        }
        const int64_t now = clock_.monotonic_ms();
        // A burst due within the wait ends it early: one due in 99 ms of a 100 ms wait moves the
        // clock by 0.099 s. Otherwise the whole wait passes. The clock advances in seconds, hence
        // the division.
        if (!bursts_.empty() && due_ <= now + wait_ms) {
            clock_.advance(static_cast<double>(due_ - now) / 1000);
        } else {
            clock_.advance(wait_ms / 1000.0);
        }
        return serial_data_waiting() != 0;
    }
    // Needs a byte in waiting_, which only serial_data_waiting() fills, directly or through
    // serial_wait_data(); a caller must have had a yes from one of them first.
    uint8_t serial_read_byte() override {
        char byte = waiting_.front();
        waiting_.pop_front();
        return static_cast<uint8_t>(byte);
    }
    // Single bytes and whole texts land in the same sent_, so a test sees the order on the line
    // and need not know which call was used.
    int serial_send_byte(uint8_t byte) override {
        sent_ += static_cast<char>(byte);
        return 1;
    }
    void serial_send_text(std::string_view text) override { sent_ += text; }
    int receive_descriptor() const override { return -1; }
    // Turns true as soon as the last burst has moved to waiting_, even if its bytes have not been
    // read yet.
    bool serial_line_gone() const override { return closed_after_ && bursts_.empty(); }
    void serial_wake_after(std::size_t bytes) override { wake_after_ = bytes; }

    const std::string& sent() const { return sent_; }
    // Bytes never taken: waiting now or still to come.
    std::size_t untaken() const {
        std::size_t n = waiting_.size();
        for (const Burst& burst : bursts_) {
            n += burst.bytes.size();
        }
        return n;
    }
    long waits() const { return waits_; }
    // The bytes each wait that found nothing waiting was asked to wake after.
    const std::vector<std::size_t>& wakes_asked() const { return wakes_asked_; }
    // What the console held unwritten at each of those waits, once watch_console was called.
    void watch_console(const RecordingConsole& console) { console_ = &console; }
    // Not const, so that a test can clear the record between two reads and check the second alone.
    std::vector<std::string>& unflushed_at_waits() { return unflushed_at_waits_; }

  private:
    FakeClock& clock_;
    std::deque<Burst> bursts_;
    // The time the front burst falls due; it means nothing once bursts_ is empty, which is why
    // each use checks that first.
    int64_t due_;
    std::deque<char> waiting_;
    std::string sent_;
    long waits_ = 0;
    // Stays at the last number asked for until the next call, so a wait without a fresh request
    // records the old one.
    std::size_t wake_after_ = 1;
    std::vector<std::size_t> wakes_asked_;
    const RecordingConsole* console_ = nullptr;
    std::vector<std::string> unflushed_at_waits_;
    bool closed_after_;
};

// A keyboard on which a key is pressed once the read has looked `looks_before` times.
class LateKeyboard final : public platform::Keyboard {
  public:
    LateKeyboard(int looks_before, std::string key) : looks_before_(looks_before), key_(key) {}
    std::string take_key() override {
        // With 2, the first two looks find nothing and the third gets the key, leaving the count
        // at -1, so later looks find nothing again. A count negative from the start never yields
        // the key.
        if (looks_before_ < 0 || looks_before_-- > 0) {
            return {};
        }
        // Leaves key_ empty, which is what key_taken() reports on.
        return std::exchange(key_, {});
    }
    int descriptor() const override { return 0; }
    bool key_taken() const { return key_.empty(); }

  private:
    int looks_before_;
    std::string key_;
};

struct Rig {
    explicit Rig(std::vector<ScriptedLine::Burst> bursts, int key_after_looks = -1,
                 int16_t port_number = 1, station::CommandEcho echo = station::CommandEcho::hidden,
                 bool closed_after = false)
        : line(fake.clock, std::move(bursts), closed_after), keyboard(key_after_looks, "k") {
        port.port = port_number;
        // Built in the body, hence the optional, so that the port number is already set. Some
        // tests change port's baud and bits later and rely on the exchange seeing the change.
        exchange.emplace(station::ExchangeSetup{.line = line,
                                                .station_port = port,
                                                .console = fake.console,
                                                .keyboard = keyboard,
                                                .clock = fake.clock,
                                                .end_request = fake.end_request,
                                                .cycle_ms = cycle,
                                                .echo = echo},
                         state);
    }
    double elapsed_cycles() const {
        return static_cast<double>(fake.clock.monotonic_ms() - start) / cycle;
    }
    // Members are constructed in this order: fake comes first because start and line read its
    // clock, and the exchange comes last, so it is destroyed before the objects it was set up
    // with.
    FakePlatform fake;
    int64_t start = fake.clock.monotonic_ms();
    ScriptedLine line;
    LateKeyboard keyboard;
    station::PortSettings port;
    station::ExchangeState state;
    std::optional<station::StationExchange> exchange;
};

using station::ReplyOutcome;

TEST(ReadReply, GathersOneLineAndEndsOnEveryKindOfSilence) {
    // Must be longer than station::reply_bound for the cut to show, yet short enough for the drain
    // to take all the rest, since its case expects nothing untaken.
    const std::string endless(3000, 'x');
    std::vector<ScriptedLine::Burst> trickle;
    // Two bytes a cycle for 50 cycles, so the trickle must outlast station::read_cycles_bound. The
    // byte due exactly at the bound still counts, giving twice the bound kept and the rest of the
    // 100 untaken.
    for (int i = 0; i < 100; ++i) {
        trickle.push_back({cycle / 2, "t"});
    }
    struct Case {
        const char* what;
        std::vector<ScriptedLine::Burst> station;
        int key_after_looks;  // -1: nobody at the keyboard
        std::string reply;
        std::string console;
        // Tells a drained line from one left alone: after "12\r34\r\n" it is 0, while a key
        // pressed during silence leaves all 3 bytes of "cd\r".
        std::size_t untaken;
        ReplyOutcome outcome;
        double max_cycles;  // how long the read may take
    };
    // The outcome is checked apart from the text because both silence and a lone line feed give an
    // empty reply, and only the second is answered. The time limits carry a little slack: the
    // short pauses add up to 208 ms, or 2.08 cycles, against 2.1. When the key comes while "cd\r"
    // is arriving, "c" is taken and dropped, so 2 bytes remain.
    const Case cases[] = {
        {"LF 7 2 CR LF at once",
         {{0, "\n72\r\n"}},
         -1,
         "72",
         "72\n",
         0,
         ReplyOutcome::answered,
         0.01},
        {"two lines in one burst: the second is thrown away",
         {{0, "12\r34\r\n"}},
         -1,
         "12",
         "12\n",
         0,
         ReplyOutcome::answered,
         0.01},
        {"pauses shorter than a cycle",
         {{10, "1"}, {cycle - 1, "2"}, {cycle - 1, "\r"}},
         -1,
         "12",
         "12\n",
         0,
         ReplyOutcome::answered,
         2.1},
        {"the first byte just inside the first cycle",
         {{cycle - 1, "7\r"}},
         -1,
         "7",
         "7\n",
         0,
         ReplyOutcome::answered,
         1},
        {"the first byte just after it: unanswered, the byte left for the drain",
         {{cycle + 1, "7\r"}},
         -1,
         "",
         "",
         2,
         ReplyOutcome::unanswered,
         1},
        {"a key after two characters and silence: no drain",
         {{0, "ab"}, {2 * cycle, "cd\r"}},
         2,
         "ab",
         "ab",
         3,
         ReplyOutcome::answered,
         1.01},
        {"a key while the station goes on: the next byte is taken but not kept",
         {{0, "ab"}, {5, "cd\r"}},
         1,
         "ab",
         "ab",
         2,
         ReplyOutcome::answered,
         0.1},
        {"silent at the first command", {}, -1, "", "", 0, ReplyOutcome::unanswered, 1.01},
        {"only a line feed is an answer", {{0, "\n"}}, -1, "", "", 0, ReplyOutcome::answered, 1.01},
        {"stops mid-line with nobody at the keyboard",
         {{0, "4"}, {0, "2"}},
         -1,
         "42",
         "42",
         0,
         ReplyOutcome::answered,
         station::read_cycles_bound + 0.01},
        {"a trickle that never ends its line ends at the read's bound", trickle, -1,
         std::string(2 * station::read_cycles_bound, 't'),
         std::string(2 * station::read_cycles_bound, 't'), 100 - 2 * station::read_cycles_bound,
         ReplyOutcome::answered, station::read_cycles_bound + 0.01},
        {"an endless line ends at the bound and is drained",
         {{0, endless}},
         -1,
         std::string(station::reply_bound, 'x'),
         std::string(station::reply_bound, 'x') + "\n",
         0,
         ReplyOutcome::answered,
         0.01},
    };
    for (const Case& c : cases) {
        Rig rig(c.station, c.key_after_looks);
        EXPECT_EQ(rig.exchange->read_reply(), c.outcome) << c.what;
        EXPECT_EQ(rig.state.reply_text, c.reply) << c.what;
        EXPECT_EQ(rig.fake.console.text(), c.console) << c.what;
        EXPECT_EQ(rig.line.untaken(), c.untaken) << c.what;
        EXPECT_LE(rig.elapsed_cycles(), c.max_cycles) << c.what;
        // Without this a case could pass because the read ended for some other reason than the
        // key.
        if (c.key_after_looks >= 0) {
            EXPECT_TRUE(rig.keyboard.key_taken()) << c.what;
        }
    }
}

// The counterpart of the table's "42" that stops mid-line: there the bound ends the read, here the
// line end arrives one cycle earlier and the "4" held through the silence must still be in the
// reply.
TEST(ReadReply, SilenceMidLineIsWaitedForUntilTheBound) {
    // Just under the bound the station is still waited for; the reply then completes.
    Rig rig({{0, "4"}, {(station::read_cycles_bound - 1) * cycle, "2\r"}});
    EXPECT_EQ(rig.exchange->read_reply(), ReplyOutcome::answered);
    EXPECT_EQ(rig.state.reply_text, "42");
    EXPECT_EQ(rig.fake.console.text(), "42\n");
    // Each silent cycle is one wait in the kernel, not a series of polls (the first of them
    // two: the echo is written once the station has paused a moment).
    EXPECT_LE(rig.line.waits(), station::read_cycles_bound + 3);
}

TEST(ReadReply, TheEchoIsWrittenALineAtATimeAndWhenTheStationPauses) {
    struct Case {
        const char* what;
        std::vector<ScriptedLine::Burst> station;
        int flushes;  // the first before the read's first wait
    };
    // Gaps of 8 ms add no flush, while the 75 ms gap adds one. That gap is still shorter than a
    // cycle, so it counts as a pause for the echo only and the read goes on.
    const Case cases[] = {
        {"a byte at a time, as a slow line brings them",
         {{0, "1"}, {8, "2"}, {8, "3"}, {8, "\r"}},
         1},
        {"a pause in the middle of the line", {{0, "1"}, {8, "2"}, {cycle * 3 / 4, "3\r"}}, 2},
    };
    for (const Case& c : cases) {
        Rig rig(c.station);
        rig.exchange->read_reply();
        EXPECT_EQ(rig.fake.console.text(), "123\n") << c.what;
        EXPECT_EQ(rig.fake.console.flushes(), c.flushes) << c.what;
    }
}

TEST(ReadReply, AWaitForSeveralBytesWakesOneShortOfThemWhereBytesAreFast) {
    const readings::ReplyForm* form = readings::reply_form("ATRTO");
    ASSERT_NE(form, nullptr);
    const std::size_t due = readings::reply_bytes_due(*form, "");
    // "T08" is 3 bytes and must fall short of the part due, or the first burst would leave nothing
    // to wait for and the second wake size would mean something else.
    ASSERT_GT(due, 3u);
    struct Case {
        int baud;
        std::vector<std::size_t> wakes;  // for "T08", then "8\r"
    };
    const Case cases[] = {
        {9600, {due, 2}},       // a byte in over a millisecond: the whole part is waited for
        {38400, {due, 2}},      // 260 us
        {57600, {due - 1, 1}},  // 174 us: the last byte is waited for on its own
        {115200, {due - 1, 1}},
    };
    for (const Case& c : cases) {
        // Each burst comes 1 ms after the one before, so the read finds the line empty twice and
        // two wake sizes are recorded; a burst already waiting would record none.
        Rig rig({{1, "T08"}, {1, "8\r"}});
        rig.port.baud = c.baud;
        // With the start bit, 8 data bits and 1 stop bit make 10 bits a byte: 10 / 57600 s is
        // about 174 us, and at 115200 baud about 87 us.
        rig.port.data_bits = 8;
        rig.port.stop_bits = 1;
        EXPECT_EQ(rig.exchange->read_reply(form), ReplyOutcome::answered) << c.baud;
        EXPECT_EQ(rig.state.reply_text, "T088") << c.baud;
        EXPECT_EQ(rig.line.wakes_asked(), c.wakes) << c.baud;
    }
}

TEST(ReadReply, AReplysEchoIsWrittenOnceTheNextAnswerBeginsOrTheStationPauses) {
    struct Case {
        const char* what;
        int answer_after_ms;
        std::vector<std::string> unflushed;  // at the second read's waits
    };
    const Case cases[] = {
        {"the answer begins at once", 1, {"T088\n"}},
        {"the station pauses longer than the echo waits", 80, {"T088\n", ""}},
    };
    const readings::ReplyForm* form = readings::reply_form("ATRTO");
    for (const Case& c : cases) {
        // The second answer must come later than the first, as a read that meets its line end
        // throws away whatever is already waiting. Its delay runs from the first burst, so it is
        // due at 2 ms or at 81 ms.
        Rig rig({{1, "T088\r"}, {c.answer_after_ms, "T089\r"}});
        rig.port.baud = 9600;
        rig.port.data_bits = 8;
        rig.port.stop_bits = 1;
        rig.line.watch_console(rig.fake.console);
        EXPECT_EQ(rig.exchange->read_reply(form), ReplyOutcome::answered) << c.what;
        // Drops what the first read's waits recorded. The "T088\n" expected first below then shows
        // that neither the end of that read nor send_command() wrote the echo out.
        rig.line.unflushed_at_waits().clear();
        rig.state.outgoing_text = "ATRTO";
        rig.exchange->send_command();
        EXPECT_EQ(rig.exchange->read_reply(form), ReplyOutcome::answered) << c.what;
        EXPECT_EQ(rig.state.reply_text, "T089") << c.what;
        EXPECT_EQ(rig.line.unflushed_at_waits(), c.unflushed) << c.what;
        EXPECT_EQ(rig.fake.console.text(), "T088\nT089\n") << c.what;
    }
}

TEST(ReadReply, ALineThatClosesMidLineIsNotWaitedFor) {
    // A serial server that hands the line to another connection, a station switched off in
    // the middle of its answer: the rest will never come.
    Rig rig({{0, "HH0"}}, -1, 1, station::CommandEcho::hidden, true);
    EXPECT_EQ(rig.exchange->read_reply(), ReplyOutcome::answered);
    EXPECT_EQ(rig.state.reply_text, "HH0");
    EXPECT_LE(rig.elapsed_cycles(), 1.01)
        << "not the " << station::read_cycles_bound << " cycles a silent line is waited for";
}

// Without the limit, a lone "4" with nobody at the keyboard would be waited for up to
// station::read_cycles_bound. The deadline cuts that to 3 cycles, 300 ms here, and what has come
// so far still counts as an answer.
TEST(ReadReply, NoReadGoesOnPastTheDeadline) {
    Rig rig({{0, "4"}});
    rig.exchange->limit_to_cycles(3);
    EXPECT_EQ(rig.exchange->read_reply(), ReplyOutcome::answered);
    EXPECT_EQ(rig.state.reply_text, "4");
    EXPECT_LE(rig.elapsed_cycles(), 3.01);
    EXPECT_TRUE(rig.exchange->past_deadline());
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
    // Port 0 drops the text but not the line end. With the echo shown, the line gets CR LF while
    // the console gets a plain line feed.
    const Case cases[] = {
        {"a command", "ATRTO", 1, station::CommandEcho::hidden, "ATRTO\r\n", ""},
        {"the empty text: only CR LF", "", 1, station::CommandEcho::hidden, "\r\n", ""},
        {"port 0: only the line end goes to the kit", "ATRT", 0, station::CommandEcho::hidden,
         "\r\n", ""},
        {"the reset utility shows it first", "ATZ", 1, station::CommandEcho::shown, "ATZ\r\n",
         "ATZ\n"},
    };
    for (const Case& c : cases) {
        Rig rig({}, -1, c.port, c.echo);
        rig.state.outgoing_text = c.outgoing;
        rig.exchange->send_command();
        EXPECT_EQ(rig.line.sent(), c.sent) << c.what;
        EXPECT_EQ(rig.fake.console.text(), c.console) << c.what;
    }
}

// Both calls write to the same console, so its text shows the order: the command on its own line,
// then the answer with its CR LF turned into one line end.
TEST(ResetVariant, TheAnswerAppearsUnderTheCommand) {
    Rig rig({{3, "OK\r\n"}}, -1, 1, station::CommandEcho::shown);
    rig.state.outgoing_text = "ATZ";
    rig.exchange->send_command();
    rig.exchange->read_reply();
    EXPECT_EQ(rig.fake.console.text(), "ATZ\nOK\n");
}

// The bytes are due at once, so the empty reply shows that port 0 ignores the line rather than
// finding it silent. As waits() counts even waits that find data, 0 means none was made.
TEST(Exchange, PortZeroNeverWaitsOnTheLine) {
    Rig rig({{0, "stale\r"}}, -1, 0);
    EXPECT_EQ(rig.exchange->read_reply(), ReplyOutcome::unanswered);
    EXPECT_EQ(rig.state.reply_text, "");
    EXPECT_EQ(rig.line.waits(), 0);
}

// The 10000 bytes must exceed station::drain_bound. The 4 added are "late", due 1 ms on: with no
// wait the clock stands still and they never arrive.
TEST(Exchange, DrainDiscardsWhatIsWaitingUpToItsBoundWithoutWaiting) {
    Rig rig({{0, std::string(10000, 'z')}, {1, "late"}});
    rig.exchange->drain_station_input();
    EXPECT_EQ(rig.line.untaken(), 10000 - station::drain_bound + 4);
    EXPECT_EQ(rig.line.waits(), 0);
}

// The request is raised before the read starts and the line has nothing to say, so no answer can
// end the read first; it leaves by exception instead of returning an outcome.
TEST(Exchange, AnEndRequestStopsAReadAtTheEndOfItsWait) {
    Rig rig({});
    rig.fake.end_request.request();
    EXPECT_THROW(rig.exchange->read_reply(), platform::EndRequested);
}

}  // namespace
}  // namespace brelon::testing
