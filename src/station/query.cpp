#include "station/query.h"

#include "readings/reply_forms.h"

namespace brelon::station {

namespace {

std::string_view characters(std::string_view text, std::size_t first, std::size_t last) {
    if (first > text.size()) {
        return {};
    }
    return text.substr(first - 1, last - first + 1);
}

// `in_form`: whether the step's reply has its command's form.
void count_form(const QueryStep& step, bool in_form, QueryOutcome& outcome) {
    if (readings::reply_form(step.command) == nullptr) {
        return;
    }
    ++outcome.with_form;
    if (in_form) {
        ++outcome.in_form;
        return;
    }
    if (outcome.first_out_of_form.empty()) {
        outcome.first_out_of_form = step.command;
    }
    if (step.kept != Kept::nothing) {
        outcome.kept_in_form = false;
    }
}

}  // namespace

std::string station_date_from(std::string_view reply) {
    std::string date(characters(reply, 4, 8));
    date += '/';
    date += characters(reply, 1, 2);
    return date;
}

void keep_reply(const QueryStep& step, std::string_view reply,
                readings::StationReadings& readings) {
    const std::string kept = readings::kept_reply_text(reply);
    switch (step.kept) {
        case Kept::nothing:
            break;
        case Kept::station_date:
            readings.station_date = station_date_from(kept);
            break;
        case Kept::reply:
            readings.replies[std::string(step.command)] = kept;
            break;
    }
}

QueryOutcome query_station(StationExchange& exchange, ExchangeState& state,
                           readings::StationReadings& readings) {
    QueryOutcome outcome;
    exchange.limit_to_cycles(session_cycles_bound);
    exchange.forget_heard();
    exchange.drain_station_input();
    int unanswered_in_a_row = 0;
    // A reply is counted and kept once the next command has gone out: the station answers that
    // one meanwhile, instead of waiting behind the door's work on the last.
    const QueryStep* unkept = nullptr;
    auto keep_unkept = [&] {
        if (unkept != nullptr) {
            // The exchange's read of that reply was given the step's form.
            count_form(*unkept, exchange.reply_in_form(), outcome);
            keep_reply(*unkept, state.reply_text, readings);
            unkept = nullptr;
        }
    };
    for (const QueryStep& step : query_steps) {
        if (exchange.line_gone()) {
            outcome.trouble = StationTrouble::connection_lost;
            // Only a network connection has a serial server to speak, and what it said is read
            // as one reply at most; a station's own line that vanished said nothing of the kind.
            if (exchange.line_networked() && outcome.answered <= 1) {
                outcome.server = server_word_from(exchange.heard());
            }
            break;
        }
        if (exchange.past_deadline()) {
            outcome.trouble = StationTrouble::session_bound;
            break;
        }
        state.outgoing_text = step.command;
        exchange.send_command();
        ++outcome.asked;
        keep_unkept();
        if (exchange.read_reply(readings::reply_form(step.command)) == ReplyOutcome::answered) {
            ++outcome.answered;
            unanswered_in_a_row = 0;
        } else if (++unanswered_in_a_row >= unanswered_bound) {
            outcome.trouble = StationTrouble::unanswered;
            break;
        }
        unkept = &step;
    }
    keep_unkept();
    if (outcome.trouble == StationTrouble::none && exchange.past_deadline() &&
        outcome.answered < outcome.asked) {
        outcome.trouble = StationTrouble::session_bound;  // the last reads ran into the bound
    }
    return outcome;
}

}  // namespace brelon::station
