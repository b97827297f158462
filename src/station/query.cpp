#include "station/query.h"

namespace brelon::station {

namespace {

std::string_view characters(std::string_view text, std::size_t first, std::size_t last) {
    if (first > text.size()) {
        return {};
    }
    return text.substr(first - 1, last - first + 1);
}

}  // namespace

std::string station_date_from(std::string_view reply) {
    std::string date(characters(reply, 4, 8));
    date += '/';
    date += characters(reply, 1, 2);
    return date;
}

void query_station(StationExchange& exchange, ExchangeState& state, StationReadings& readings) {
    exchange.drain_station_input();
    for (const QueryStep& step : query_steps) {
        state.outgoing_text = step.command;
        exchange.send_command();
        exchange.read_reply();
        switch (step.kept) {
            case Kept::nothing:
                break;
            case Kept::station_date:
                readings.station_date = station_date_from(state.reply_text);
                break;
            case Kept::reply:
                readings.replies[std::string(step.command)] = state.reply_text;
                break;
        }
    }
}

}  // namespace brelon::station
