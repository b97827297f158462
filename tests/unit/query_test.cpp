// The query sequence against a station that answers each command it receives.
#include "station/query.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/door_in_process.h"
#include "support/fakes.h"

namespace brelon::testing {
namespace {

// Holds copies of what one run produced, because the fakes that produced it are gone when query()
// returns.
struct Queried {
    readings::StationReadings readings;
    std::vector<std::string> commands;
    std::string sent;
    station::QueryOutcome outcome;
};

// Runs one whole query against a scripted station. The answer function is called for each command
// received and returns the raw bytes to send back, line end included. The stale bytes are queued
// before the exchange is built, so they are already waiting when the first command goes out.
// Station and exchange share one fake clock, and the same state object goes to both the exchange
// and query_station.
Queried query(std::function<std::string(const std::string&)> answer, std::string stale = "") {
    FakePlatform fake;
    AnsweringStation line(std::move(answer), fake.clock);
    line.queue(stale);
    station::ExchangeState state;
    station::PortSettings port;
    port.port = 1;
    station::StationExchange exchange({.line = line,
                                       .station_port = port,
                                       .console = fake.console,
                                       .keyboard = fake.keyboard,
                                       .clock = fake.clock,
                                       .end_request = fake.end_request,
                                       .cycle_ms = 50},
                                      state);
    Queried q;
    q.outcome = station::query_station(exchange, state, q.readings);
    q.commands = line.commands();
    q.sent = line.sent();
    return q;
}

TEST(QueryStation, SendsTheFortyFourCommandsInOrderAndKeepsTheirReplies) {
    // ATRT is sent twice, so a counter is needed to give its two replies different texts.
    int atrt_calls = 0;
    // The stale text is a complete line. Were it taken as the answer to the first ATRT, each later
    // reply would be filed one command too late.
    Queried q = query(
        [&](const std::string& command) -> std::string {
            if (command == "ATRT") {
                return ++atrt_calls == 1 ? "first\r\n" : "second\r\n";
            }
            if (command == "ATRD") {
                return "95/07/14\r\n";
            }
            return "=" + command + "\r\n";
        },
        "stale bytes from before\r\n");

    // ATRT stands at places 1 and 7 and ATRD at place 6; the form test below picks its commands by
    // these places.
    const std::vector<std::string> expected = {
        "ATRT",   "ATEC",   "ATLC",   "ATVD/",  "ATVT:",  "ATRD",   "ATRT",   "ATRA",   "ATRB",
        "ATRBH",  "ATRBL",  "ATRBR",  "ATRBr",  "ATRHO",  "ATRHOH", "ATRHOL", "ATRHOR", "ATRHOr",
        "ATRHI",  "ATRHIH", "ATRHIL", "ATRHIR", "ATRHIr", "ATRR",   "ATRRR",  "ATRRI",  "ATRTO",
        "ATRTOH", "ATRTOL", "ATRTOR", "ATRTOr", "ATRTI",  "ATRTIH", "ATRTIL", "ATRTIR", "ATRTIr",
        "ATRWA",  "ATRWAH", "ATRWAL", "ATRWCA", "ATRWCG", "ATRWG",  "ATRWGH", "ATRWGL"};
    EXPECT_EQ(q.commands, expected);
    std::string wire;
    for (const std::string& command : expected) {
        wire += command + "\r\n";
    }
    EXPECT_EQ(q.sent, wire) << "nothing but the commands, each ended by CR LF";

    EXPECT_EQ(q.readings.station_date, "07/14/95");
    // The kept replies run from the second ATRT, seventh in the list, to ATRWGL, the forty-fourth:
    // 44 - 6 = 38. ATRD is not among them because its reply becomes station_date.
    EXPECT_EQ(q.readings.replies.size(), 38u);
    EXPECT_EQ(q.readings.reply("ATRT"), "second") << "only the second ATRT is kept";
    // These two commands differ only in the case of the last letter, so the replies must be looked
    // up with case respected.
    EXPECT_EQ(q.readings.reply("ATRBR"), "=ATRBR");
    EXPECT_EQ(q.readings.reply("ATRBr"), "=ATRBr");
    EXPECT_EQ(q.readings.reply("ATRWGL"), "=ATRWGL");
    EXPECT_FALSE(q.readings.replies.contains("ATEC"));
    EXPECT_FALSE(q.readings.replies.contains("ATRD"));
}

TEST(QueryStation, StopsWhenTheStationIsNotAnswering) {
    struct Case {
        const char* what;
        std::function<bool(int)> answers;  // whether the n-th command (from 1) is answered
        int asked;
        int answered;
        station::StationTrouble trouble;
    };
    // The bound counts silent commands in a row. After ten answers the query goes on for
    // unanswered_bound more commands and then stops. Missing commands 5 to 7 costs three answers,
    // 44 - 3 = 41, but the answer to the eighth lets the query run to its end.
    const Case cases[] = {
        {"silent from the start", [](int) { return false; }, station::unanswered_bound, 0,
         station::StationTrouble::unanswered},
        {"falls silent after ten", [](int n) { return n <= 10; }, 10 + station::unanswered_bound,
         10, station::StationTrouble::unanswered},
        {"three in a row missed, then answers again", [](int n) { return n < 5 || n > 7; }, 44, 41,
         station::StationTrouble::none},
        {"every other one answered", [](int n) { return n % 2 == 0; }, 44, 22,
         station::StationTrouble::none},
    };
    for (const Case& c : cases) {
        int n = 0;
        Queried q = query([&](const std::string&) {
            // An empty string means silence, with not even a line end; the next test shows that a
            // bare CR LF does count as an answer.
            return c.answers(++n) ? std::string("1\r\n") : std::string();
        });
        EXPECT_EQ(static_cast<int>(q.commands.size()), c.asked) << c.what;
        EXPECT_EQ(q.outcome.asked, c.asked) << c.what;
        EXPECT_EQ(q.outcome.answered, c.answered) << c.what;
        EXPECT_EQ(q.outcome.trouble, c.trouble) << c.what;
    }
}

TEST(QueryStation, ALineEndAloneIsAnAnswer) {
    Queried q = query([](const std::string&) { return std::string("\r\n"); });
    EXPECT_EQ(q.outcome.answered, 44);
    EXPECT_FALSE(q.outcome.not_answering());
}

TEST(QueryStation, ControlBytesInARepliesAreKeptAsQuestionMarks) {
    Queried q = query([](const std::string& command) -> std::string {
        if (command == "ATRD") {
            // The literal is split because a hex escape takes in every hex digit after it:
            // unsplit, the c, 9 and 5 would become part of the escape.
            return "\x1b"
                   "c95/07\x07\r\n";
        }
        if (command == "ATRTO") {
            return "\x1b[2J\x1b]0;owned\x07 72\x7f\x80\xfe\r\n";
        }
        return "1\r\n";
    });
    // Each control byte, 7F included, turns into one question mark, while 80 and FE stay as they
    // are because they are printable in code page 437.
    EXPECT_EQ(q.readings.reply("ATRTO"), "?[2J?]0;owned? 72?\x80\xfe");
    // The replacement comes before the date is cut. The reply has become "?c95/07?"; the five
    // characters from the fourth on give "5/07?", and the first two, "?c", go behind the slash.
    EXPECT_EQ(q.readings.station_date, "5/07?/?c");
}

// Replies in their form are counted, bytes or not; only a kept reply out of form makes the
// query one not to keep.
TEST(QueryStation, CountsTheRepliesInTheirForm) {
    struct Case {
        const char* what;
        int command;        // this command (counted from 1) gets `reply`; 0: none does
        std::string reply;  // with its line end
        int answered;
        int in_form;
        bool kept_in_form;
        std::string_view first_out_of_form;
    };
    // Four of the 44 replies have no form, which leaves 40 to count. A bad first ATRT lowers
    // in_form to 39 but leaves kept_in_form true, since that reply is thrown away. ATRD does clear
    // it, although its reply is kept only as the date. An unanswered command counts as out of form
    // too, and as one answer fewer.
    const Case cases[] = {
        {"every reply in form", 0, "", 44, 40, true, ""},
        {"the first ATRT, which is not kept", 1, "garbage\r\n", 44, 39, true, "ATRT"},
        {"the kept ATRT", 7, "13:45\r\n", 44, 39, false, "ATRT"},
        {"a set-up reply, which has no form", 2, "ECHO IS OFF\r\n", 44, 40, true, ""},
        {"the station date", 6, "95-07-14\r\n", 44, 39, false, "ATRD"},
        {"a reading with a control byte", 27, "T088\x07\r\n", 44, 39, false, "ATRTO"},
        {"the last reading unanswered", 44, "", 43, 39, false, "ATRWGL"},
    };
    for (const Case& c : cases) {
        int n = 0;
        Queried q = query([&](const std::string& command) {
            // The count rises before the comparison and so starts at 1, which is why command 0
            // never matches and leaves each reply in its form.
            return ++n == c.command ? c.reply : reply_without_readings(command) + "\r\n";
        });
        EXPECT_FALSE(q.outcome.not_answering()) << c.what;
        EXPECT_EQ(q.outcome.answered, c.answered) << c.what;
        EXPECT_EQ(q.outcome.with_form, 40) << c.what;
        EXPECT_EQ(q.outcome.in_form, c.in_form) << c.what;
        EXPECT_EQ(q.outcome.kept_in_form, c.kept_in_form) << c.what;
        EXPECT_EQ(q.outcome.first_out_of_form, c.first_out_of_form) << c.what;
    }
}

TEST(StationDate, IsCutFromTheAtrdReplyWithoutValidation) {
    // The date is the five characters from the fourth on, a slash, then the first two: "95/07/14"
    // gives "07/14" and "95". Replies shorter than that yield whatever characters exist, so "9"
    // becomes "/9" and the empty reply a lone slash.
    const std::pair<const char*, const char*> cases[] = {
        {"95/07/14", "07/14/95"},
        {"95/07", "07/95"},
        {"", "/"},
        {"9", "/9"},
        {"95/", "/95"},
        {"95/07/14 extra", "07/14/95"},
        {"garbage!", "bage!/ga"},
    };
    for (auto [reply, date] : cases) {
        EXPECT_EQ(station::station_date_from(reply), date) << '"' << reply << '"';
    }
}

}  // namespace
}  // namespace brelon::testing
