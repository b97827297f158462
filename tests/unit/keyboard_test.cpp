#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/descriptor.h"
#include "platform/terminal_keyboard.h"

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

// A terminal that keeps sending digits after ESC [, a few at a time: within about 50 ms the
// ESC is taken as the Esc key, instead of waiting for as long as the digits come.
TEST(TerminalKeyboardBound, ASequenceStillGoingAfterTheBoundIsTakenAsItsBytes) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Descriptor master_end(master);
    Descriptor slave_end(slave);
    TerminalKeyboard keyboard(slave_end.get());
    ASSERT_TRUE(keyboard.present());

    std::atomic<bool> stop = false;
    ASSERT_EQ(::write(master_end.get(), "\x1b[", 2), 2);
    std::thread typist([&] {
        for (int n = 0; n < 400 && !stop; ++n) {  // two seconds of digits, one every 5 ms
            (void)!::write(master_end.get(), "1", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto started = std::chrono::steady_clock::now();
    const std::string key = keyboard.take_key();
    const auto took = std::chrono::steady_clock::now() - started;
    stop = true;
    typist.join();
    EXPECT_EQ(key, "\x1b");
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(keyboard.take_key(), "[") << "what followed the ESC comes as keys";
}

}  // namespace
}  // namespace brelon::platform
