// The query sequence against a station that answers each command it receives.
#include "station/query.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fakes.h"

namespace brelon::testing {
namespace {

struct Queried {
    station::StationReadings readings;
    std::vector<std::string> commands;
    std::string sent;
};

Queried query(std::function<std::string(const std::string&)> answer, std::string stale = "") {
    FakePlatform fake;
    AnsweringStation line(std::move(answer));
    line.queue(stale);
    station::ExchangeState state;
    station::PortSettings port;
    port.port = 1;
    station::StationExchange exchange(line, port, fake.console, fake.keyboard, fake.end_request,
                                      state);
    Queried q;
    station::query_station(exchange, state, q.readings);
    q.commands = line.commands();
    q.sent = line.sent();
    return q;
}

TEST(QueryStation, SendsTheFortyFourCommandsInOrderAndKeepsTheirReplies) {
    int atrt_calls = 0;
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
    EXPECT_EQ(q.readings.replies.size(), 38u);
    EXPECT_EQ(q.readings.reply("ATRT"), "second") << "only the second ATRT is kept";
    EXPECT_EQ(q.readings.reply("ATRBR"), "=ATRBR");
    EXPECT_EQ(q.readings.reply("ATRBr"), "=ATRBr");
    EXPECT_EQ(q.readings.reply("ATRWGL"), "=ATRWGL");
    EXPECT_FALSE(q.readings.replies.contains("ATEC"));
    EXPECT_FALSE(q.readings.replies.contains("ATRD"));
}

TEST(QueryStation, ASilentStationLeavesEveryTextEmptyButTheDate) {
    Queried q = query([](const std::string&) { return std::string(); });
    EXPECT_EQ(q.commands.size(), 44u);
    EXPECT_EQ(q.readings.station_date, "/");
    EXPECT_EQ(q.readings.replies.size(), 38u);
    for (const auto& [command, reply] : q.readings.replies) {
        EXPECT_EQ(reply, "") << command;
    }
}

TEST(StationDate, IsCutFromTheAtrdReplyWithoutValidation) {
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
