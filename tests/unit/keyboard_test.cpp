#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>

#include "platform/descriptor.h"
#include "platform/system_calls.h"
#include "platform/terminal_keyboard.h"
#include "support/fake_system_calls.h"

namespace brelon::platform {
namespace {

std::string scan(int code) {
    return std::string{'\0', static_cast<char>(code)};
}

TEST(DecodeKey, SpecialKeysBecomeAZeroByteAndTheirScanCode) {
    struct Case {
        std::string_view bytes;
        std::string key;
    };
    const Case cases[] = {
        {"\x1b[A", scan(72)},
        {"\x1b[B", scan(80)},
        {"\x1b[C", scan(77)},
        {"\x1b[D", scan(75)},
        {"\x1bOA", scan(72)},
        {"\x1b[H", scan(71)},
        {"\x1b[1~", scan(71)},
        {"\x1b[F", scan(79)},
        {"\x1b[4~", scan(79)},
        {"\x1b[5~", scan(73)},
        {"\x1b[6~", scan(81)},
        {"\x1b[2~", scan(82)},
        {"\x1b[3~", scan(83)},
        {"\x1bOP", scan(59)},
        {"\x1bOS", scan(62)},
        {"\x1b[15~", scan(63)},
        {"\x1b[21~", scan(68)},
        {"\x1b[[A", scan(59)},
        {"a", "a"},
        {"\r", "\r"},
        {"\x03", "\x03"},
        {"\x7f", "\b"},
    };
    for (const Case& c : cases) {
        DecodedKey decoded = decode_key(c.bytes, true);
        EXPECT_EQ(decoded.key, c.key) << "bytes of length " << c.bytes.size();
        EXPECT_EQ(decoded.consumed, c.bytes.size());
    }
}

TEST(DecodeKey, EscapeAloneWaitsBrieflyThenIsTheEscKey) {
    EXPECT_TRUE(decode_key("\x1b", true).need_more);
    EXPECT_TRUE(decode_key("\x1b[", true).need_more);
    EXPECT_TRUE(decode_key("\x1b[1", true).need_more);
    DecodedKey alone = decode_key("\x1b", false);
    EXPECT_EQ(alone.key, "\x1b");
    EXPECT_EQ(alone.consumed, 1u);
    DecodedKey alt = decode_key("\x1bx", true);
    EXPECT_EQ(alt.key, "\x1b");
}

TEST(DecodeKey, UnknownControlSequencesAreDroppedWhole) {
    DecodedKey ctrl_up = decode_key("\x1b[1;5Arest", true);
    EXPECT_EQ(ctrl_up.key, "");
    EXPECT_EQ(ctrl_up.consumed, 6u);
}

// A sequence that never ends (ESC [ and digits for ever) is buffered no further than a
// terminal would: past escape_bound_bytes its bytes are keys of their own.
TEST(DecodeKey, ASequenceThatDoesNotEndWithinTheBoundIsTakenAsItsBytes) {
    const std::string digits_31 = "\x1b[" + std::string(29, '1');  // 31 bytes, not ended
    const std::string digits_32 = "\x1b[" + std::string(30, '1');  // 32 bytes, not ended
    const std::string ended_32 = "\x1b[" + std::string(29, '1') + "~";
    const std::string ended_33 = "\x1b[" + std::string(30, '1') + "~";
    struct Case {
        const char* what;
        std::string bytes;
        bool more_may_come;
        bool need_more;
        std::string key;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"31 bytes: waits on", digits_31, true, true, "", 0},
        {"32 bytes: the ESC is a key", digits_32, true, false, "\x1b", 1},
        {"32 bytes and more", digits_32 + "12345", true, false, "\x1b", 1},
        {"the rest is keys", digits_32.substr(1), true, false, "[", 1},
        {"ended at the 32nd byte: dropped whole", ended_32, true, false, "", 32},
        {"ended at the 33rd byte: too late", ended_33, true, false, "\x1b", 1},
        {"31 bytes, the wait over", digits_31, false, false, "\x1b", 1},
        {"ESC O waits for its third byte", "\x1bO", true, true, "", 0},
    };
    for (const Case& c : cases) {
        DecodedKey decoded = decode_key(c.bytes, c.more_may_come);
        EXPECT_EQ(decoded.need_more, c.need_more) << c.what;
        EXPECT_EQ(decoded.key, c.key) << c.what;
        EXPECT_EQ(decoded.consumed, c.consumed) << c.what;
    }
}

// A pty whose slave end is the keyboard; the test types on the master.
struct TypedKeyboard {
    TypedKeyboard() {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
            master_end.reset(master);
            slave_end.reset(slave);
        }
    }
    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(master_end.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    Descriptor master_end;
    Descriptor slave_end;
};

// The terminal of the test below: whenever the keyboard waits and nothing has come, it sends
// one more digit 5 ms later (on the fake clock).
int typist_fd = -1;
int typist_count = 0;

int poll_with_a_typist(pollfd* fds, nfds_t count, int timeout_ms) {
    const int ready = ::poll(fds, count, 0);
    if (ready != 0 || timeout_ms == 0) {
        return ready;
    }
    testing::FakeClockCalls::advance(5);
    ++typist_count;
    (void)!::write(typist_fd, "1", 1);
    return ::poll(fds, count, 10000);  // the digit on its way through the pty
}

// A terminal that keeps sending digits after ESC [, a few at a time: once escape_bound_ms have
// passed since the ESC, it is taken as the Esc key, instead of waiting for as long as the digits
// come.
TEST(TerminalKeyboardBound, ASequenceStillGoingAfterTheBoundIsTakenAsItsBytes) {
    TypedKeyboard pty;
    TerminalKeyboard keyboard(pty.slave_end.get());
    ASSERT_TRUE(keyboard.present());
    pty.type("\x1b[");
    pollfd typed{pty.slave_end.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&typed, 1, 10000), 1);

    testing::FakeClockCalls fake_clock(testing::RealTime::stands_still);
    SystemCalls typing = testing::FakeClockCalls::calls();
    typing.poll = poll_with_a_typist;
    typist_fd = pty.master_end.get();
    typist_count = 0;
    const SystemCallsReplaced typist(typing);
    const int64_t started_ms = fake_clock.now_ms();
    EXPECT_EQ(keyboard.take_key(), "\x1b");
    const int64_t took_ms = fake_clock.now_ms() - started_ms;
    EXPECT_EQ(took_ms, escape_bound_ms) << "a digit every 5 ms, up to the bound";
    EXPECT_EQ(typist_count, escape_bound_ms / 5);
    EXPECT_EQ(keyboard.take_key(), "[") << "what followed the ESC comes as keys";
}

TEST(TerminalKeyboardBound, AnEscapeAloneIsTheEscKeyAndASequenceSentWholeIsOneKey) {
    TypedKeyboard pty;
    TerminalKeyboard keyboard(pty.slave_end.get());
    testing::FakeClockCalls fake_clock;
    // The next key, once the bytes typed have reached the terminal.
    auto next_key = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string key;
        while (key.empty() && std::chrono::steady_clock::now() < until) {
            key = keyboard.take_key();
        }
        return key;
    };
    pty.type("\x1b");
    EXPECT_EQ(next_key(), "\x1b");
    pty.type("\x1b[A");
    EXPECT_EQ(next_key(), scan(72));
}

}  // namespace
}  // namespace brelon::platform
