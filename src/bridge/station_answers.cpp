#include "bridge/station_answers.h"

#include <array>
#include <cstdio>
#include <optional>

#include "bridge/us_units.h"
#include "readings/reply_fields.h"
#include "readings/reply_forms.h"
#include "readings/reply_numbers.h"

namespace brelon::bridge {

namespace {

using readings::in_last_digits;
using readings::number_text;
using readings::Scale;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// What a reply tells of its quantity.
enum class Computed {
    latest,             // the latest reading
    day_high,           // the highest since local midnight, and when
    day_low,            // the lowest since local midnight, and when
    change_24h,         // now minus the reading nearest 24 hours ago
    change_1h,          // now minus the reading nearest one hour ago
    high_24h,           // the highest of the last 24 hours, and when
    low_24h,            // the lowest of the last 24 hours, and when
    chill,              // the wind chill of the outdoor temperature with this wind
    rain_today,         // rain since local midnight
    rain_24h_per_hour,  // the last 24 hours' rain, per hour
    rain_rate,          // the sensor's rain rate, else the last 10 minutes' rain per hour
};

// What the bridge computes for each reply; its tag, digits and sign are the reply's form
// (readings/reply_forms.h), looked up by the command.
struct ReplyRow {
    std::string_view command;  // exactly, case included
    Quantity quantity;
    Computed computed;
    Scale scale;
};

// The ranges stop where the door's three-column fields would drop a digit or a sign.
constexpr Scale temperature{0, -99, 999};
constexpr Scale temperature_change{0, -99, 99};
constexpr Scale humidity{0, 0, 100};
constexpr Scale humidity_change{0, -99, 99};
constexpr Scale pressure{2, 0, 9999};
constexpr Scale pressure_change{2, -999, 999};
constexpr Scale rain_amount{2, 0, 9999};
constexpr Scale speed{0, 0, 999};
constexpr Scale direction{0, 0, 359};

using enum Computed;
using Q = Quantity;

constexpr ReplyRow reply_rows[] = {
    {"ATRTO", Q::outdoor_temperature, latest, temperature},
    {"ATRTOH", Q::outdoor_temperature, day_high, temperature},
    {"ATRTOL", Q::outdoor_temperature, day_low, temperature},
    {"ATRTOR", Q::outdoor_temperature, change_24h, temperature_change},
    {"ATRTOr", Q::outdoor_temperature, change_1h, temperature_change},
    {"ATRTI", Q::indoor_temperature, latest, temperature},
    {"ATRTIH", Q::indoor_temperature, day_high, temperature},
    {"ATRTIL", Q::indoor_temperature, day_low, temperature},
    {"ATRTIR", Q::indoor_temperature, change_24h, temperature_change},
    {"ATRTIr", Q::indoor_temperature, change_1h, temperature_change},
    {"ATRHO", Q::outdoor_humidity, latest, humidity},
    {"ATRHOH", Q::outdoor_humidity, day_high, humidity},
    {"ATRHOL", Q::outdoor_humidity, day_low, humidity},
    {"ATRHOR", Q::outdoor_humidity, change_24h, humidity_change},
    {"ATRHOr", Q::outdoor_humidity, change_1h, humidity_change},
    {"ATRHI", Q::indoor_humidity, latest, humidity},
    {"ATRHIH", Q::indoor_humidity, day_high, humidity},
    {"ATRHIL", Q::indoor_humidity, day_low, humidity},
    {"ATRHIR", Q::indoor_humidity, change_24h, humidity_change},
    {"ATRHIr", Q::indoor_humidity, change_1h, humidity_change},
    {"ATRB", Q::pressure, latest, pressure},
    {"ATRBH", Q::pressure, day_high, pressure},
    {"ATRBL", Q::pressure, day_low, pressure},
    {"ATRBR", Q::pressure, change_24h, pressure_change},
    {"ATRBr", Q::pressure, change_1h, pressure_change},
    {"ATRR", Q::rain, rain_today, rain_amount},
    {"ATRRR", Q::rain, rain_24h_per_hour, rain_amount},
    {"ATRRI", Q::rain_rate, rain_rate, rain_amount},
    {"ATRWA", Q::wind_average, latest, speed},
    {"ATRWAH", Q::wind_average, high_24h, speed},
    {"ATRWAL", Q::wind_average, low_24h, speed},
    {"ATRWG", Q::wind_gust, latest, speed},
    {"ATRWGH", Q::wind_gust, high_24h, speed},
    {"ATRWGL", Q::wind_gust, low_24h, speed},
    {"ATRWCA", Q::wind_average, chill, temperature},
    {"ATRWCG", Q::wind_gust, chill, temperature},
};

enum class Plain { time, date, alert, quiet_ok };

struct PlainRow {
    std::string_view command;
    Plain reply;
};

// The door's set-up commands are answered without a word in the log.
constexpr PlainRow plain_rows[] = {
    {"ATRT", Plain::time},      {"ATRD", Plain::date},     {"ATRA", Plain::alert},
    {"ATEC", Plain::quiet_ok},  {"ATLC", Plain::quiet_ok}, {"ATVD/", Plain::quiet_ok},
    {"ATVT:", Plain::quiet_ok},
};

constexpr std::string_view no_alert = "N";
constexpr std::string_view ok = "OK";
constexpr std::size_t logged_command_bound = 64;

double humidity_percent(double percent) {
    return percent;
}

struct Conversion {
    Quantity quantity;
    double (*to_us)(double);
};

constexpr Conversion conversions[] = {
    {Q::outdoor_temperature, fahrenheit},
    {Q::indoor_temperature, fahrenheit},
    {Q::outdoor_humidity, humidity_percent},
    {Q::indoor_humidity, humidity_percent},
    {Q::pressure, inches_of_mercury},
    {Q::wind_average, miles_per_hour},
    {Q::wind_gust, miles_per_hour},
    {Q::rain, inches},
    {Q::rain_rate, inches},
};

double in_us_units(Quantity quantity, double value) {
    for (const Conversion& conversion : conversions) {
        if (conversion.quantity == quantity) {
            return conversion.to_us(value);
        }
    }
    return value;
}

// The time the answer is given for, and the local day around it.
struct Moment {
    Seconds now;
    Seconds midnight;  // the local day's start
    seconds stale;
};

Moment moment_of(const platform::Clock& clock, seconds stale) {
    const platform::ClockReading local = clock.now();
    Moment moment;
    moment.now = floor<seconds>(clock.wall_now());
    const Seconds date{std::chrono::sys_days{
        std::chrono::year(local.year) / std::chrono::month(static_cast<unsigned>(local.month)) /
        std::chrono::day(static_cast<unsigned>(local.day))}};
    // Local midnight at the offset of the night, not of now: the clocks may have changed since.
    moment.midnight = date - clock.local_offset_at(moment.now);
    moment.midnight = date - clock.local_offset_at(moment.midnight);
    moment.stale = stale;
    return moment;
}

// A value for a reply: in US units, with when it was reached and where the wind blew from.
struct Found {
    double value = 0;
    std::optional<Seconds> when;
    std::optional<double> direction_deg;
};

Found value_only(double value) {
    return Found{value, std::nullopt, std::nullopt};
}

struct Look {
    const RecentReadings& readings;
    const Moment& moment;
    std::optional<Sample> fresh(Quantity quantity) const {
        std::optional<Sample> latest = readings.latest(quantity);
        if (!latest || latest->time < moment.now - moment.stale) {
            return std::nullopt;
        }
        return latest;
    }
    // Whether the kept readings reach back to `start`, give or take the stale time.
    bool covers(Quantity quantity, Seconds start) const {
        const std::optional<Sample> oldest = readings.oldest(quantity);
        return oldest && oldest->time <= start + moment.stale;
    }
};

std::optional<Found> latest_of(const Look& look, Quantity quantity) {
    const std::optional<Sample> latest = look.fresh(quantity);
    if (!latest) {
        return std::nullopt;
    }
    return Found{in_us_units(quantity, latest->value), std::nullopt, latest->direction_deg};
}

std::optional<Found> extreme_of(const Look& look, Quantity quantity, Seconds from, bool highest) {
    if (!look.fresh(quantity) || !look.covers(quantity, from)) {
        return std::nullopt;
    }
    const std::optional<Sample> found =
        highest ? look.readings.highest(quantity, from) : look.readings.lowest(quantity, from);
    if (!found) {
        return std::nullopt;
    }
    return Found{in_us_units(quantity, found->value), found->time, found->direction_deg};
}

std::optional<Found> change_of(const Look& look, Quantity quantity, seconds back, seconds within) {
    const std::optional<Sample> latest = look.fresh(quantity);
    const std::optional<Sample> then =
        look.readings.nearest(quantity, look.moment.now - back, within);
    if (!latest || !then) {
        return std::nullopt;
    }
    return value_only(in_us_units(quantity, latest->value) - in_us_units(quantity, then->value));
}

std::optional<Found> chill_of(const Look& look, Quantity wind) {
    const std::optional<Sample> outdoor = look.fresh(Q::outdoor_temperature);
    const std::optional<Sample> blowing = look.fresh(wind);
    if (!outdoor || !blowing) {
        return std::nullopt;
    }
    return value_only(wind_chill_f(fahrenheit(outdoor->value), miles_per_hour(blowing->value)));
}

// The rain since `from` in inches, divided into `hours_over` hours.
std::optional<Found> rain_since(const Look& look, Seconds from, double hours_over) {
    if (!look.fresh(Q::rain) || !look.covers(Q::rain, from)) {
        return std::nullopt;
    }
    return value_only(inches(look.readings.sum_after(Q::rain, from)) / hours_over);
}

std::optional<Found> rain_rate_of(const Look& look) {
    if (std::optional<Found> measured = latest_of(look, Q::rain_rate)) {
        return measured;
    }
    constexpr minutes recent{10};
    return rain_since(look, look.moment.now - recent, 1.0 / 6.0);
}

std::optional<Found> compute(const Look& look, const ReplyRow& row) {
    const Seconds day_ago = look.moment.now - hours(24);
    switch (row.computed) {
        case latest:
            return latest_of(look, row.quantity);
        case day_high:
        case day_low:
            return extreme_of(look, row.quantity, look.moment.midnight, row.computed == day_high);
        case change_24h:
            return change_of(look, row.quantity, hours(24), minutes(30));
        case change_1h:
            return change_of(look, row.quantity, hours(1), minutes(5));
        case high_24h:
        case low_24h:
            return extreme_of(look, row.quantity, day_ago, row.computed == high_24h);
        case chill:
            return chill_of(look, row.quantity);
        case rain_today:
            return rain_since(look, look.moment.midnight, 1.0);
        case rain_24h_per_hour:
            return rain_since(look, day_ago, 24.0);
        case rain_rate:
            return rain_rate_of(look);
    }
    return std::nullopt;
}

// " MM/DD HH:MM:SS" of a time, in local time.
std::string date_time_text(Seconds when, const platform::Clock& clock) {
    const Seconds local = when + clock.local_offset_at(when);
    const auto day = floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{local - day};
    char text[24];
    std::snprintf(text, sizeof text, " %02u/%02u %02d:%02d:%02d",
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// "SSS DDD": a calm wind has no direction; any other needs one.
std::optional<std::string> wind_text(const readings::NumberForm& form, const Scale& scale,
                                     const Found& found) {
    const std::optional<std::string> speed_text = number_text(form, scale, found.value);
    if (!speed_text) {
        return std::nullopt;
    }
    if (speed_text->find_first_not_of('0') == std::string::npos) {
        return *speed_text + " " + std::string(readings::wind_direction.digits, '0');
    }
    if (!found.direction_deg) {
        return std::nullopt;
    }
    const std::optional<long long> degrees = in_last_digits(*found.direction_deg, 0);
    const std::optional<std::string> direction_text =
        degrees ? number_text(readings::wind_direction, direction,
                              static_cast<double>((*degrees % 360 + 360) % 360))
                : std::nullopt;
    if (!direction_text) {
        return std::nullopt;
    }
    return *speed_text + " " + *direction_text;
}

std::string reply_of(const readings::ReplyForm& form, const ReplyRow& row,
                     const std::optional<Found>& found, const platform::Clock& clock) {
    std::optional<std::string> number;
    if (found) {
        number = form.shape == readings::Shape::wind
                     ? wind_text(form.number, row.scale, *found)
                     : number_text(form.number, row.scale, found->value);
    }
    if (!number) {
        return std::string(form.tag) + std::string(readings::no_data_marker);
    }
    std::string reply = std::string(form.tag) + *number;
    if (form.timed && found->when) {
        reply += date_time_text(*found->when, clock);
    }
    return reply;
}

std::string plain_reply(Plain plain, const platform::ClockReading& local) {
    char text[16];
    switch (plain) {
        case Plain::time:
            return platform::time_text(local);
        case Plain::date:
            std::snprintf(text, sizeof text, "%02d/%02d/%02d", local.year % 100, local.month % 100,
                          local.day % 100);
            return text;
        case Plain::alert:
            return std::string(no_alert);
        case Plain::quiet_ok:
            break;
    }
    return std::string(ok);
}

}  // namespace

StationAnswers::StationAnswers(const History& history, const platform::Clock& clock,
                               platform::Log& log, minutes stale)
    : history_(history), clock_(clock), log_(log), stale_(stale) {}

std::string StationAnswers::answer(std::string_view command) const {
    for (const PlainRow& row : plain_rows) {
        if (row.command == command) {
            return plain_reply(row.reply, clock_.now());
        }
    }
    const readings::ReplyForm* form = readings::reply_form(command);
    for (const ReplyRow& row : reply_rows) {
        if (row.command == command && form != nullptr) {
            const Moment moment = moment_of(clock_, stale_);
            std::string reply;
            history_.read([&](const RecentReadings& readings) {
                reply = reply_of(*form, row, compute(Look{readings, moment}, row), clock_);
            });
            return reply;
        }
    }
    log_.write("station: \"" + std::string(command.substr(0, logged_command_bound)) +
               "\" is no reading; answered OK");
    return std::string(ok);
}

}  // namespace brelon::bridge
