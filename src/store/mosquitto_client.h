// What every MQTT client of the programs does with libmosquitto the same way: the library's
// one set-up, its error texts as reasons for the operator, and the largest packet the client
// takes, told to the broker.
#pragma once

#include <cstdint>
#include <string>

struct mosquitto;

namespace brelon::store {

// Sets the library up once for the process, thread-safely, and cleans it up at exit.
void use_mosquitto_library();
// The library's text for `code` (errno's for MOSQ_ERR_ERRNO) without its full stop: the
// reasons it goes into add their own.
std::string mosquitto_error_text(int code);
// The same for a text the library gave.
std::string without_full_stop(std::string text);
// Makes `client` connect with MQTT 5 and tell the broker it takes packets of at most
// `largest` bytes, so that a larger message is never sent.
void announce_largest_packet(mosquitto* client, int keepalive_seconds, std::uint32_t largest);

}  // namespace brelon::store
