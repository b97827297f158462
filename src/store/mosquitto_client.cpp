#include "store/mosquitto_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstring>

namespace brelon::store {

void use_mosquitto_library() {
    // A function-local static: the first use runs the set-up exactly once. It holds no state
    // of ours.
    struct Library {
        Library() { mosquitto_lib_init(); }
        ~Library() { mosquitto_lib_cleanup(); }
    };
    static const Library library;
}

std::string without_full_stop(std::string text) {
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text;
}

std::string mosquitto_error_text(int code) {
    return code == MOSQ_ERR_ERRNO ? std::strerror(errno)
                                  : without_full_stop(mosquitto_strerror(code));
}

void announce_largest_packet(mosquitto* client, int keepalive_seconds, std::uint32_t largest) {
    // Only mosquitto_connect_bind_v5 sets CONNECT properties, and it would connect at once,
    // blocking without a bound: given no valid port, it keeps the properties and stops before
    // connecting, and the asynchronous connect then sends them.
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, largest);
    mosquitto_connect_bind_v5(client, "localhost", -1, keepalive_seconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
}

}  // namespace brelon::store
