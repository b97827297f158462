// A readings store on an MQTT broker: the document is the topic's retained message, published
// with QoS 1, so a node that subscribes gets the last readings at once. Every wait is bounded.
#pragma once

#include <chrono>
#include <string_view>

#include "store/readings_store.h"

namespace brelon::store {

// Connecting (name lookup included) and publishing share one bound.
inline constexpr std::chrono::milliseconds mqtt_write_bound{2000};
// Connecting when reading has that bound too; then the retained message has this long to come.
inline constexpr std::chrono::milliseconds mqtt_connect_bound{2000};
inline constexpr std::chrono::milliseconds mqtt_retained_wait{1000};
inline constexpr int mqtt_default_port = 1883;

// The store of "HOST[:PORT]/TOPIC", the part of a name after "mqtt://"; none, with the reason,
// when the text names no broker and topic a message can be published to.
OpenedStore open_mqtt_store(std::string_view address);

}  // namespace brelon::store
