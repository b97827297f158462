// The caller's bytes gathered into keys, as terminals, telnet clients and pty hand-offs send
// them.
#include "door/caller_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace brelon::door {
namespace {

// Feeds the bursts `gap_ms` apart and collects every key, the open sequence taken at the end.
std::vector<std::string> keys_of(const std::vector<std::string>& bursts, int gap_ms = 1) {
    // One decoder serves all bursts, so a sequence or a CR left at the end of one burst still
    // affects the next.
    CallerKeyDecoder decoder;
    std::vector<std::string> keys;
    int64_t now = 1000;
    for (const std::string& burst : bursts) {
        for (char byte : burst) {
            decoder.feed(byte, now);
        }
        // Keys are taken only after the whole burst is fed, so the decoder has to hold several
        // finished keys in order, as for "cS".
        while (auto key = decoder.take_key(now)) {
            keys.push_back(*key);
        }
        now += gap_ms;
    }
    // An unfinished sequence is released only by time, so the clock moves on by the full wait;
    // without this a lone ESC would never come out.
    now += key_sequence_wait_ms;
    while (auto key = decoder.take_key(now)) {
        keys.push_back(*key);
    }
    return keys;
}

TEST(CallerKeys, EachKeyPressIsOneKey) {
    using Keys = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<std::string> bursts;
        Keys keys;
    };
    // CR NUL needs an explicit length, since a plain literal would end at the NUL. In the last
    // case 40 digits follow ESC [, and the first key takes the bound less 2 of them; the ten
    // single digits left over fit only a bound of 32.
    const Case cases[] = {
        {"CR", {"\r"}, {"\r"}},
        {"CR LF", {"\r\n"}, {"\r"}},
        {"CR NUL", {std::string("\r\0", 2)}, {"\r"}},
        {"LF alone", {"\n"}, {"\r"}},
        {"CR, then its LF in a later packet", {"\r", "\n"}, {"\r"}},
        {"two Enters as CR LF CR LF", {"\r\n\r\n"}, {"\r", "\r"}},
        {"LF LF is two Enters", {"\n\n"}, {"\r", "\r"}},
        {"letters", {"cS"}, {"c", "S"}},
        {"an arrow", {"\x1b[A"}, {"\x1b[A"}},
        {"a function key", {"\x1bOP"}, {"\x1bOP"}},
        {"a key with parameters", {"\x1b[15~"}, {"\x1b[15~"}},
        {"an arrow split over packets", {"\x1b", "[", "B"}, {"\x1b[B"}},
        {"an arrow, then a letter", {"\x1b[Dc"}, {"\x1b[D", "c"}},
        {"a lone ESC", {"\x1b"}, {"\x1b"}},
        {"ESC then a letter: Esc, then the letter", {"\x1bx"}, {"\x1b", "x"}},
        {"a UTF-8 character", {"\xc3\xa9"}, {"\xc3\xa9"}},
        {"a three-byte character, split", {"\xe2\x82", "\xac"}, {"\xe2\x82\xac"}},
        {"a broken character",
         {"\xc3"
          "a"},
         {"\xc3", "a"}},
        {"a cp437 byte that leads nothing", {"\x82"}, {"\x82"}},
        {"an endless sequence is cut at the bound",
         {"\x1b[" + std::string(40, '1')},
         {"\x1b[" + std::string(key_sequence_bound - 2, '1'), "1", "1", "1", "1", "1", "1", "1",
          "1", "1", "1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys_of(c.bursts), c.keys) << c.what;
    }
}

TEST(CallerKeys, AnOpenSequenceWaitsItsTimeThenStandsAsItIs) {
    // The wait counts from the time the byte was fed. Fed at 0, the ESC is held back one
    // millisecond before the deadline and handed out exactly on it, after which no deadline
    // remains for a caller to sleep towards.
    CallerKeyDecoder decoder;
    decoder.feed('\x1b', 0);
    EXPECT_EQ(decoder.open_sequence_deadline(), key_sequence_wait_ms);
    EXPECT_EQ(decoder.take_key(key_sequence_wait_ms - 1), std::nullopt);
    EXPECT_EQ(decoder.take_key(key_sequence_wait_ms), "\x1b");
    EXPECT_EQ(decoder.open_sequence_deadline(), std::nullopt);
    // ESC [ arriving slower than the wait: the ESC stood alone, the rest are keys of their own.
    EXPECT_EQ(keys_of({"\x1b", "[", "A"}, key_sequence_wait_ms + 1),
              (std::vector<std::string>{"\x1b", "[", "A"}));
}

// A lone high byte such as 0x82 counts as printable, but a two-byte UTF-8 character does not, nor
// do control bytes, DEL, whole escape sequences or an empty key.
TEST(CallerKeys, OnlyOnePrintableByteIsEchoed) {
    for (const char* key : {"c", "S", " ", "\x82"}) {
        EXPECT_TRUE(echoable_key(key)) << key;
    }
    for (const char* key : {"\r", "\x1b", "\x1b[A", "\xc3\xa9", "\x7f", "\b", ""}) {
        EXPECT_FALSE(echoable_key(key)) << key;
    }
}

}  // namespace
}  // namespace brelon::door
