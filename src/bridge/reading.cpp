/*
 * Maps quantities to their text names and back by searching one table from the front, so the two
 * directions agree as long as each quantity and each name stands in it once.
 */
#include "bridge/reading.h"

#include <algorithm>
#include <iterator>

namespace brelon::bridge {

namespace {

struct QuantityName {
    Quantity quantity;
    std::string_view name;
};

// A quantity added to the enum needs a row here too: without one its name comes out empty and no
// name leads back to it.
constexpr QuantityName quantity_names[] = {
    {Quantity::outdoor_temperature, "outdoor_temperature"},
    {Quantity::outdoor_humidity, "outdoor_humidity"},
    {Quantity::indoor_temperature, "indoor_temperature"},
    {Quantity::indoor_humidity, "indoor_humidity"},
    {Quantity::pressure, "pressure"},
    {Quantity::wind_average, "wind_average"},
    {Quantity::wind_gust, "wind_gust"},
    {Quantity::rain, "rain"},
    {Quantity::rain_rate, "rain_rate"},
};

}  // namespace

std::string_view quantity_name(Quantity quantity) {
    const auto* found = std::find_if(std::begin(quantity_names), std::end(quantity_names),
                                     [&](const QuantityName& q) { return q.quantity == quantity; });
    return found != std::end(quantity_names) ? found->name : std::string_view();
}

std::optional<Quantity> quantity_named(std::string_view name) {
    const auto* found = std::find_if(std::begin(quantity_names), std::end(quantity_names),
                                     [&](const QuantityName& q) { return q.name == name; });
    if (found == std::end(quantity_names)) {
        return std::nullopt;
    }
    return found->quantity;
}

}  // namespace brelon::bridge
