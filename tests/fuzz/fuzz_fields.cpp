// Any reply text through every formatter: never longer than its width, never a crash; and as
// the reply of every reading's command in both unit systems: a reply in its form stays in it
// in US units.
#include <cstdint>
#include <string_view>

#include "readings/reply_forms.h"
#include "readings/reply_units.h"
#include "report/fields.h"
#include "report/heat_index.h"
#include "station/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brelon::report;
    std::string_view field(reinterpret_cast<const char*>(data), size);
    struct Formatter {
        std::string (*format)(std::string_view);
        std::size_t width;
    };
    const Formatter formatters[] = {
        {format_level3, 3},    {format_change3, 3},          {format_speed4, 4},
        {format_pressure5, 5}, {format_pressure_change5, 5}, {format_rain6, 6},
    };
    for (const Formatter& f : formatters) {
        if (f.format(field).size() > f.width) {
            __builtin_trap();
        }
    }
    if (compass_point(field).size() != 3) {
        __builtin_trap();
    }
    DateTime when = split_date_time(field);
    if (when.date.size() > 5 || when.time.size() > 8) {
        __builtin_trap();
    }
    std::size_t half = size / 2;
    heat_humidity_index(field.substr(0, half), field.substr(half));
    for (const brelon::station::QueryStep& step : brelon::station::query_steps) {
        using brelon::readings::UnitSystem;
        const brelon::readings::ReplyForm* form = brelon::readings::reply_form(step.command);
        const std::string us = reply_in_units(step.command, field, UnitSystem::us);
        reply_in_units(step.command, field, UnitSystem::metric);
        if (form != nullptr && has_form(*form, field) && !has_form(*form, us)) {
            __builtin_trap();
        }
    }
    return 0;
}
