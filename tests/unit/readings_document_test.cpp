/*
 * Checks the JSON document in which one set of station readings is stored, along with the time
 * text and the age test that go with it. readings_document turns the kept replies and the time
 * they were taken into text, and parse_readings_document turns such text back into readings or
 * gives a reason why it cannot. Replies are code page 437 bytes in memory and UTF-8 in the
 * document, so both directions convert. The writer also works out a "readings" object of numbers
 * with units from the raw replies. The tests share no state and build their input through small
 * helpers.
 */
#include "store/readings_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "station/query.h"

namespace brelon::store {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// value() throws when the text does not parse, so a mistyped time ends the test instead of being
// compared.
system_clock::time_point utc(std::string_view text) {
    return parse_utc_time(text).value();
}

// Every kept reply, each a different slice of the printable code page 437 characters, so a
// round trip shows every byte 32-126 and 128-255 coming back as it went.
readings::StationReadings every_printable_byte() {
    std::string printable;
    // The counter is an int because a char may be signed and could then never reach 256.
    for (int byte = 32; byte < 256; ++byte) {
        if (byte != 127) {
            printable += static_cast<char>(byte);
        }
    }
    readings::StationReadings readings{"07/14/95", {}};
    std::size_t at = 0;
    for (const station::QueryStep& step : station::query_steps) {
        if (step.kept == station::Kept::reply) {
            // There are 223 printable characters and each slice moves on by 7. The 32nd starts at
            // 217 and gets only the last 6, and the one after it wraps round to 224 % 223 = 1. The
            // 38 kept replies therefore cover the whole set.
            readings.replies[std::string(step.command)] =
                printable.substr(at % printable.size(), 7);
            at += 7;
        }
    }
    return readings;
}

TEST(ReadingsDocument, RoundTripsEveryReplyByteForByte) {
    // The time is a whole number of seconds because the document stores no fractions; with any,
    // the comparison of taken below would fail.
    const StoredReadings stored{every_printable_byte(), utc("2026-12-22T19:30:00Z")};
    const std::string text = readings_document(stored);
    const ReadOutcome back = parse_readings_document(text);
    ASSERT_TRUE(back.readings) << back.reason;
    EXPECT_EQ(back.readings->readings.replies, stored.readings.replies);
    EXPECT_EQ(back.readings->readings.station_date, "07/14/95");
    EXPECT_EQ(back.readings->taken, stored.taken);
    EXPECT_EQ(back.reason, "");
    // The 38 kept replies together hold every printable byte.
    EXPECT_EQ(back.readings->readings.replies.size(), 38u);
}

TEST(ReadingsDocument, RefusesReadingsTooLargeToBeReadBack) {
    StoredReadings stored{every_printable_byte(), utc("2026-12-22T19:30:00Z")};
    for (auto& [command, reply] : stored.readings.replies) {
        reply = std::string(station::reply_bound * 8, '\x01');  // beyond any kept reply
    }
    // The writer throws instead of returning a document that the reader would later turn away for
    // its length.
    EXPECT_THROW(readings_document(stored), std::runtime_error);
}

TEST(ReadingsDocument, HoldsCodePage437AsUtf8TextThatOtherSoftwareReads) {
    // ATEC is put in on purpose: the writer has to pick replies by the query list and not simply
    // copy the map. ATRB is empty to show that an empty reply is written, whereas one that was
    // never stored is left out.
    readings::StationReadings readings{
        "07/14/95", {{"ATRT", "13:45:02"}, {"ATRTO", "T088\xF8\xB3"}, {"ATRB", ""}, {"ATEC", "x"}}};
    const auto document =
        nlohmann::json::parse(readings_document({readings, utc("2026-12-22T19:30:00Z")}));
    EXPECT_EQ(document["format"], "brelon-readings");
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["taken"], "2026-12-22T19:30:00Z");
    EXPECT_EQ(document["station_date"], "07/14/95");
    EXPECT_EQ(document["station_time"], "13:45:02");
    // Each of the two characters is a single byte in the reply, F8 and B3, but takes two and three
    // bytes in UTF-8.
    EXPECT_EQ(document["replies"]["ATRTO"], "T088\u00B0\u2502");  // degree sign, box bar
    EXPECT_EQ(document["replies"]["ATRB"], "") << "a kept reply the station left empty";
    EXPECT_FALSE(document["replies"].contains("ATEC")) << "set-up replies are not kept";
    EXPECT_FALSE(document["replies"].contains("ATRBH")) << "nor replies never stored";
}

TEST(ReadingsDocument, ReadsBackRepliesAsTheStationsAreKept) {
    // The reply is 500 characters over the bound; the reader has to shorten it, not refuse the
    // document.
    const std::string long_reply(station::reply_bound + 500, 'x');
    // In a raw string the backslashes reach the JSON parser untouched, so the control characters
    // arrive as valid JSON escapes and are replaced only after parsing.
    const std::string text = R"({"format": "brelon-readings", "version": 1,
        "taken": "2026-12-22T19:30:00Z", "station_date": "07/\u0001/95",
        "replies": {"ATRTO": "T\u0000\u001f\u007f88\t", "ATRB": ")" +
                             long_reply + R"(",
                    "ATRA": "\u20ac \u00b0", "ATEC": "set-up", "ATXX": 5, "atrto": "case"}})";
    const ReadOutcome read = parse_readings_document(text);
    ASSERT_TRUE(read.readings) << read.reason;
    const readings::StationReadings& readings = read.readings->readings;
    EXPECT_EQ(readings.reply("ATRTO"), "T???88?");
    EXPECT_EQ(readings.reply("ATRB"), long_reply.substr(0, station::reply_bound));
    EXPECT_EQ(readings.reply("ATRA"), "? \xF8") << "a character code page 437 lacks is '?'";
    EXPECT_EQ(readings.station_date, "07/?/95");
    // ATRTO, ATRB and ATRA remain. ATEC is a set-up command, ATXX is not in the list and "atrto"
    // has the wrong case. The number under ATXX does no harm because unlisted names are skipped,
    // whereas a number under ATRTO makes the document bad in the next test.
    EXPECT_EQ(readings.replies.size(), 3u) << "only the kept replies of the query list";
}

TEST(ReadingsDocument, BadDocumentsAreNoReadingsWithAReason) {
    const std::string head = R"({"format": "brelon-readings", "version": 1, )";
    const std::string good_rest =
        R"("taken": "2026-12-22T19:30:00Z", "station_date": "07/14/95", "replies": {}})";
    // Proves the two halves good when joined, so a case below that builds on them fails because of
    // what it changes.
    ASSERT_TRUE(parse_readings_document(head + good_rest).readings);
    struct Case {
        std::string text;
        std::string_view reason;
    };
    // The head is 44 bytes long and the rest 75, so the zero byte put after them is byte 120, the
    // place named in the reason. That string is given its length, 8, because it would otherwise
    // end at its zero byte. The 100000 brackets are below the size limit and so test deep nesting,
    // while the padded document is well formed and fails on length alone.
    const Case cases[] = {
        {"", "not JSON (error at byte 1)"},
        {"{\"format\": ", "not JSON"},
        {"{\"format\": \"brelon-readings\", \"x\": \"\xff\"}", "not JSON"},  // not UTF-8
        {std::string(100000, '['), "not JSON"},
        {head + good_rest + std::string("\0garbage", 8), "not JSON (error at byte 120)"},
        {head + good_rest + " \n x", "not JSON"},
        {"[1, 2]", "not a JSON object"},
        {R"({"format": "other", "version": 1})", "format is not \"brelon-readings\""},
        {R"({"version": 1})", "format is not"},
        {R"({"format": "brelon-readings", "version": 2})", "version is not 1"},
        {R"({"format": "brelon-readings", "version": "1"})", "version is not 1"},
        {R"({"format": "brelon-readings", "version": 1.5})", "version is not 1"},
        {head + R"("station_date": "", "replies": {}})", "taken is not a UTC time"},
        {head + R"("taken": "2026-12-22 19:30:00Z", "station_date": "", "replies": {}})",
         "taken is not"},
        {head + R"("taken": 1766431800, "station_date": "", "replies": {}})", "taken is not"},
        {head + R"("taken": "2026-12-22T19:30:00Z", "replies": {}})", "station_date is not"},
        {head + R"("taken": "2026-12-22T19:30:00Z", "station_date": 7, "replies": {}})",
         "station_date is not"},
        {head + R"("taken": "2026-12-22T19:30:00Z", "station_date": ""})", "replies is not"},
        {head + R"("taken": "2026-12-22T19:30:00Z", "station_date": "", "replies": ["T88"]})",
         "replies is not"},
        {head + R"("taken": "2026-12-22T19:30:00Z", "station_date": "",
                   "replies": {"ATRTO": 88}})",
         "replies.ATRTO is not a text"},
        {head + R"("pad": ")" + std::string(document_bound, ' ') + "\", " + good_rest,
         "longer than 256 KiB"},
    };
    for (const Case& c : cases) {
        const ReadOutcome read = parse_readings_document(c.text);
        // Some inputs are huge, so a failure message shows only their first 80 characters.
        EXPECT_FALSE(read.readings) << c.text.substr(0, 80);
        EXPECT_TRUE(read.reason.starts_with("not parseable: ")) << read.reason;
        // Looks for the expected words anywhere in the reason, since most cases name only part of
        // it.
        EXPECT_NE(read.reason.find(c.reason), std::string::npos)
            << read.reason << " for " << c.text.substr(0, 80);
    }
}

// Returns only the derived part of a written document. The time taken is not in that part, so the
// current time will do.
nlohmann::json derived(const readings::StationReadings& readings) {
    return nlohmann::json::parse(readings_document({readings, system_clock::now()}))["readings"];
}

TEST(ReadingsDocument, DerivesTheMainReadingsWithTheirUnitsAsTheReportReadsThem) {
    // The digits carry no decimal point: B2999 is 29.99 and R1234 is 12.34. ATRWA holds two
    // readings with the unit between them, so "W008 225" is 8 at 225 degrees, and the blank means
    // mph.
    const readings::StationReadings station_sim{"07/14/95",
                                                {{"ATRTO", "T088"},
                                                 {"ATRTI", "T074"},
                                                 {"ATRHO", "H045"},
                                                 {"ATRHI", "H038"},
                                                 {"ATRWA", "W008 225"},
                                                 {"ATRB", "B2999"},
                                                 {"ATRR", "R1234"}}};
    // The whole object is compared, so a reading too many fails as surely as a wrong one.
    EXPECT_EQ(derived(station_sim), nlohmann::json::parse(R"({
        "outdoor_temperature": {"value": 88.0, "unit": "F"},
        "indoor_temperature": {"value": 74.0, "unit": "F"},
        "outdoor_humidity": {"value": 45.0, "unit": "%"},
        "indoor_humidity": {"value": 38.0, "unit": "%"},
        "wind_speed": {"value": 8.0, "unit": "mph"},
        "wind_direction": {"value": 225.0, "unit": "deg"},
        "barometer": {"value": 29.99, "unit": "in"},
        "rain_total": {"value": 12.34, "unit": "in"}})"));

    // Letters now select the units: C for Celsius or centimetres, K for knots and, in the last
    // check, L for k/h. The humidities have no reply here and must be missing from the result.
    const readings::StationReadings metric{
        "", {{"ATRTO", "T-05C"}, {"ATRWA", "W012K045"}, {"ATRB", "B10132M"}, {"ATRR", "R0250C"}}};
    EXPECT_EQ(derived(metric), nlohmann::json::parse(R"({
        "outdoor_temperature": {"value": -5.0, "unit": "C"},
        "wind_speed": {"value": 12.0, "unit": "kts"},
        "wind_direction": {"value": 45.0, "unit": "deg"},
        "barometer": {"value": 101.32, "unit": "mb"},
        "rain_total": {"value": 2.5, "unit": "cm"}})"));
    EXPECT_EQ(derived({"", {{"ATRWA", "W030L090"}}})["wind_speed"]["unit"], "k/h");
}

TEST(ReadingsDocument, OmitsReadingsThatCannotBeDerived) {
    // The first three have no usable number: T-32768 is refused although it has digits, a lone T
    // has none, and H-- has only dashes.
    const readings::StationReadings readings{
        "", {{"ATRTO", "T-32768"}, {"ATRTI", "T"}, {"ATRHO", "H--"}, {"ATRWA", "W000 225"}}};
    EXPECT_EQ(derived(readings), nlohmann::json::parse(R"({
        "wind_speed": {"value": 0.0, "unit": "mph"}})"))
        << "a calm wind has a speed but no direction";
    // The speed digits are blank, so the 225 is dropped as well. The result is an empty object,
    // not a null, so the member is written even when nothing could be derived.
    EXPECT_EQ(derived({"", {{"ATRWA", "W    225"}}}), nlohmann::json::object())
        << "no direction for an unknown speed";
}

TEST(UtcTime, IsWrittenAndReadInOneForm) {
    EXPECT_EQ(utc_time_text(utc("2026-12-22T19:30:00Z")), "2026-12-22T19:30:00Z");
    // The fraction is cut off, not rounded; rounding would move this time to 1 March.
    EXPECT_EQ(utc_time_text(utc("2024-02-29T23:59:59Z") + 999ms), "2024-02-29T23:59:59Z");
    EXPECT_EQ(utc("1970-01-01T00:00:01Z"), system_clock::time_point(1s));
    // Each text departs from the one form in a single way: a missing or lower-case mark, a
    // fraction, an offset, or a field out of range. 2026 is no leap year, so its 29 February is
    // refused, while that of 2024 was accepted above.
    for (std::string_view bad :
         {"2026-12-22T19:30:00", "2026-12-22t19:30:00Z", "2026-12-22T19:30:00.5Z",
          "2026-12-22T19:30:00+00:00", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
          "2026-12-22T24:00:00Z", "2026-12-22T19:60:00Z", "2026-12-22T19:30:60Z",
          "2026-1a-22T19:30:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", ""}) {
        EXPECT_FALSE(parse_utc_time(bad)) << bad << " (the last two lie beyond the clock)";
    }
}

TEST(Freshness, HoldsFromTakenUntilTheMaximumAgeAndNeverBefore) {
    const system_clock::time_point now = utc("2026-12-22T19:30:00Z");
    struct Case {
        system_clock::time_point taken;
        std::chrono::seconds max_age;
        bool fresh;
    };
    // An age is fresh from 0 up to, but not including, the maximum: 599 of 600 seconds passes and
    // 600 does not, and a maximum of 0 accepts nothing. From 1700 to 2026 is about 326 years, more
    // than the 292 that 64-bit nanoseconds can hold, so a plain subtraction would wrap. The last
    // case also needs the largest maximum compared without converting it to nanoseconds.
    const Case cases[] = {
        {now, 600s, true},
        {now - 599s, 600s, true},
        {now - 600s, 600s, false},
        {now + 1ms, 600s, false},  // taken in the future: a wrong clock somewhere
        {now, 0s, false},
        {now, -5s, false},
        {utc("1700-01-01T00:00:00Z"), 600s, false},  // far enough back to overflow nanoseconds
        {utc("1700-01-01T00:00:00Z"), std::chrono::seconds::max(), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_fresh(c.taken, now, c.max_age), c.fresh)
            << utc_time_text(c.taken) << " max age " << c.max_age.count();
    }
}

}  // namespace
}  // namespace brelon::store
