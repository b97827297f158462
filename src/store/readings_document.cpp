/*
 * Turns readings into JSON text and back. Writing walks the station's query steps, copies the kept
 * replies as UTF-8 and adds values cut from those replies with their units; a text over the size
 * bound is refused by an exception. Reading checks size and NUL bytes before parsing, then takes
 * the fields one by one and reports the first that does not fit. The derived readings and the
 * station time are written for others and ignored when reading, so the replies remain the only
 * source of values. The functions share no changing state.
 */
#include "store/readings_document.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/cp437_text.h"
#include "platform/text.h"
#include "readings/reply_fields.h"
#include "readings/station_readings.h"
#include "station/exchange.h"
#include "station/query.h"

namespace brelon::store {

namespace {

using platform::contains;
using platform::cp437_from_utf8;
using platform::utf8_from_cp437;

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The query step whose reply holds the station's time of day.
constexpr std::string_view station_time_command = "ATRT";

// The largest size_t, so it cannot be mistaken for a real column in a reply.
constexpr std::size_t to_end = static_cast<std::size_t>(-1);

enum class UnitRule { temperature, humidity, wind_speed, direction, pressure, rain };

// A main reading, cut from its reply as the report cuts it.
struct MainReading {
    std::string_view name;
    std::string_view command;
    std::size_t first;  // characters of the reply, from 1
    std::size_t last;   // or to_end
    UnitRule unit;
    double divisor;              // the report shows pressure and rain as hundredths
    std::string_view only_with;  // derived only when this reading was, with a value other than 0
};

// Order matters here: derived_readings looks for the only_with reading among those already
// derived, so wind_speed has to stand before wind_direction.
constexpr std::array<MainReading, 8> main_readings{{
    {"outdoor_temperature", "ATRTO", 2, to_end, UnitRule::temperature, 1, {}},
    {"indoor_temperature", "ATRTI", 2, to_end, UnitRule::temperature, 1, {}},
    {"outdoor_humidity", "ATRHO", 2, to_end, UnitRule::humidity, 1, {}},
    {"indoor_humidity", "ATRHI", 2, to_end, UnitRule::humidity, 1, {}},
    {"wind_speed", "ATRWA", 2, 4, UnitRule::wind_speed, 1, {}},
    // A calm wind has no direction: the report shows "calm" there.
    {"wind_direction", "ATRWA", 6, 8, UnitRule::direction, 1, "wind_speed"},
    {"barometer", "ATRB", 2, to_end, UnitRule::pressure, 100, {}},
    {"rain_total", "ATRR", 2, to_end, UnitRule::rain, 100, {}},
}};

// The unit letters of the replies, as the report reads them.
std::string_view unit_of(UnitRule rule, std::string_view reply, std::string_view field) {
    switch (rule) {
        case UnitRule::temperature:
            // This letter is sought in the cut field alone, while the other rules search the whole
            // reply. Without a C the value counts as Fahrenheit.
            return contains(field, "C") ? "C" : "F";
        case UnitRule::humidity:
            return "%";
        case UnitRule::wind_speed:
            return contains(reply, "L") ? "k/h" : contains(reply, "K") ? "kts" : "mph";
        case UnitRule::direction:
            return "deg";
        case UnitRule::pressure:
            return contains(reply, "M") ? "mb" : "in";
        case UnitRule::rain:
            return contains(reply, "C") ? "cm" : "in";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

// Whether the field begins, after blanks and a sign, with the number readings::numeric_value
// reads: the report shows a field without one as 0, which would be an invented reading.
bool has_number(std::string_view field) {
    // For " -.5" the position moves from the blank to 1, past the sign to 2 and past the point to
    // 3, where the 5 is a digit. For "--" it stops at the second dash and the answer is false. A
    // blank or empty field gives npos, which fails the size tests below.
    std::size_t at = field.find_first_not_of(' ');
    if (at != std::string_view::npos && (field[at] == '+' || field[at] == '-')) {
        ++at;
    }
    if (at < field.size() && field[at] == '.') {
        ++at;
    }
    return at < field.size() && platform::is_ascii_digit(field[at]);
}

OrderedJson derived_readings(const readings::StationReadings& readings) {
    OrderedJson derived = OrderedJson::object();
    for (const MainReading& reading : main_readings) {
        const std::string_view reply = readings.reply(reading.command);
        const std::string field = reading.last == to_end
                                      ? readings::cut_field_to_end(reply, reading.first)
                                      : readings::cut_field(reply, reading.first, reading.last);
        // A reading without a value is left out of the object altogether, so a reader sees a
        // missing member and not a zero.
        if (!has_number(field) || readings::is_no_data(field)) {
            continue;
        }
        if (!reading.only_with.empty()) {
            auto found = derived.find(std::string(reading.only_with));
            // The stored value is floating point, but the library compares numbers across types,
            // so 0.0 equals 0 here. A missing wind speed drops the direction just as a calm one
            // does.
            if (found == derived.end() || (*found)["value"] == 0) {
                continue;
            }
        }
        // A barometer field that reads as 2992 is divided by 100 and stored as 29.92, with "mb" if
        // the reply holds an M and "in" otherwise.
        derived[std::string(reading.name)] = {
            {"value", readings::numeric_value(field) / reading.divisor},
            {"unit", unit_of(reading.unit, reply, field)}};
    }
    return derived;
}

// Writing and reading both apply this test, so the replies object neither gives out nor takes in a
// step that is not kept.
bool is_kept_reply(const station::QueryStep& step) {
    return step.kept == station::Kept::reply;
}

// A text read back as a reply from the station is kept: bounded, without control bytes.
std::string kept_text(const std::string& utf8) {
    // Converting comes before cutting so that the bound counts station characters of one byte
    // each; an é takes two bytes in UTF-8 but one in code page 437.
    std::string text = cp437_from_utf8(utf8);
    if (text.size() > station::reply_bound) {
        text.resize(station::reply_bound);
    }
    return readings::kept_reply_text(text);
}

ReadOutcome unparseable(const std::string& why) {
    return read_failure(Trouble::not_parseable, why);
}

// The library's own message quotes the document: the operator gets only the place.
ReadOutcome not_json_at(std::size_t byte) {
    return unparseable("not JSON (error at byte " + std::to_string(byte) + ")");
}

// The pointer refers into object and lasts only as long as it does; null means there is no such
// member.
const Json* member(const Json& object, const std::string& name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Accepts null, so a missing member and one of the wrong type fail the same check.
bool is_text(const Json* value) {
    return value != nullptr && value->is_string();
}

// The document's own fields, checked in the order a reader needs them.
ReadOutcome readings_of(const Json& document) {
    if (!document.is_object()) {
        return unparseable("not a JSON object");
    }
    const Json* format = member(document, "format");
    if (!is_text(format) || format->get<std::string>() != document_format) {
        return unparseable("format is not \"" + std::string(document_format) + "\"");
    }
    const Json* version = member(document, "version");
    // Only an integer passes: 1.0 and "1" are both refused.
    if (version == nullptr || !version->is_number_integer() || *version != document_version) {
        return unparseable("version is not " + std::to_string(document_version));
    }
    const Json* taken_text = member(document, "taken");
    const auto taken =
        is_text(taken_text) ? parse_utc_time(taken_text->get<std::string>()) : std::nullopt;
    if (!taken) {
        return unparseable("taken is not a UTC time such as 2026-12-22T19:30:00Z");
    }
    const Json* station_date = member(document, "station_date");
    if (!is_text(station_date)) {
        return unparseable("station_date is not a text");
    }
    const Json* replies = member(document, "replies");
    if (replies == nullptr || !replies->is_object()) {
        return unparseable("replies is not an object");
    }
    StoredReadings stored{{kept_text(station_date->get<std::string>()), {}}, *taken};
    // Going by the query steps and not by the document's members leaves unknown commands unread. A
    // missing reply is no error, but a kept one that is not a text rejects the whole document.
    for (const station::QueryStep& step : station::query_steps) {
        const Json* reply =
            is_kept_reply(step) ? member(*replies, std::string(step.command)) : nullptr;
        if (reply == nullptr) {
            continue;
        }
        if (!reply->is_string()) {
            return unparseable("replies." + std::string(step.command) + " is not a text");
        }
        stored.readings.replies[std::string(step.command)] = kept_text(reply->get<std::string>());
    }
    return {std::move(stored), Trouble::none, {}};
}

// The caller must make sure that at + count lies within text. "12" gives 1, then 1 * 10 + 2 = 12;
// on false, value may hold a part of the number.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!platform::is_ascii_digit(text[i])) {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string readings_document(const StoredReadings& stored) {
    const readings::StationReadings& readings = stored.readings;
    OrderedJson replies = OrderedJson::object();
    for (const station::QueryStep& step : station::query_steps) {
        const auto reply = readings.replies.find(step.command);
        if (is_kept_reply(step) && reply != readings.replies.end()) {
            replies[reply->first] = utf8_from_cp437(reply->second);
        }
    }
    const OrderedJson document = {
        {"format", document_format},
        {"version", document_version},
        {"taken", utc_time_text(stored.taken)},
        {"station_date", utf8_from_cp437(readings.station_date)},
        {"station_time", utf8_from_cp437(readings.reply(station_time_command))},
        {"replies", replies},
        {"readings", derived_readings(readings)},
    };
    std::string text = document.dump(2) + "\n";
    // Measured on the finished text, newline included, because the reader applies the same bound
    // to the same bytes.
    if (text.size() > document_bound) {
        throw std::runtime_error("the readings would take more than " +
                                 std::to_string(document_bound / 1024) + " KiB");
    }
    return text;
}

ReadOutcome parse_readings_document(std::string_view text) {
    if (text.size() > document_bound) {
        return unparseable("longer than " + std::to_string(document_bound / 1024) + " KiB");
    }
    // The parser takes a NUL for the end of the input, which would let anything follow the
    // value; no NUL belongs anywhere in JSON.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        // find counts from 0 and the parser's error positions from 1, so a NUL at the very start
        // is reported as byte 1.
        return not_json_at(nul + 1);
    }
    try {
        return readings_of(Json::parse(text.begin(), text.end()));
    } catch (const Json::parse_error& error) {
        // parse_error derives from Json::exception, so it has to be caught first or the position
        // would be lost.
        return not_json_at(error.byte);
    } catch (const Json::exception&) {
        return unparseable("not JSON");
    } catch (const std::runtime_error& error) {
        // Kept apart from the parse failures: this trouble arose while handling the fields, not
        // from the JSON itself.
        return read_failure(Trouble::not_readable, error.what());
    }
}

std::string utc_time_text(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, where a cast would round towards zero: half
    // a second before the epoch gives 23:59:59 on 1969-12-31. It also keeps second - day from
    // being negative.
    const auto second = floor<seconds>(time);
    const auto day = floor<days>(second);
    const year_month_day date{day};
    const hh_mm_ss clock{second - day};
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text.data();
}

std::optional<std::chrono::system_clock::time_point> parse_utc_time(std::string_view text) {
    using namespace std::chrono;
    // A d stands for a digit and any other character must match exactly. The length check below
    // keeps the fixed offsets passed to digits_at within the text.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] != 'd' && text[i] != shape[i]) {
            return std::nullopt;
        }
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits_at(text, 0, 4, y) || !digits_at(text, 5, 2, mo) || !digits_at(text, 8, 2, d) ||
        !digits_at(text, 11, 2, h) || !digits_at(text, 14, 2, mi) || !digits_at(text, 17, 2, s)) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // ok() refuses dates such as 2026-02-30. Hour 24 and a leap second written as 60 are refused
    // too; no lower limits are needed, as digits alone cannot give a negative number.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const sys_seconds time = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
    // Compared in whole seconds before the cast, which could overflow in the clock's finer unit: a
    // 64-bit nanosecond clock ends in 2262, so the year 9999 is refused there. Both limits are
    // rounded inwards so that a time which passes also fits.
    if (time > floor<seconds>(system_clock::time_point::max()) ||
        time < ceil<seconds>(system_clock::time_point::min())) {
        return std::nullopt;
    }
    return time_point_cast<system_clock::duration>(time);
}

}  // namespace brelon::store
