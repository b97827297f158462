/*
 * Subscribes to one MQTT topic and gives its messages to the intake, driven by the caller's poll
 * loop instead of a thread of the library. The caller waits on the descriptor and the deadline,
 * then calls on_ready or on_deadline, which run the library's read, write and upkeep steps; the
 * callbacks fire inside these. A callback only notes a failure in failure_, and the step that ran
 * it then calls lost, which plans the next attempt. While retry_ms_ is set there is no descriptor
 * to wait on, and the deadline is that of the retry.
 */
#include "bridge/mqtt_source.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "bridge/line_reader.h"
#include "platform/host_addresses.h"
#include "platform/system_calls.h"
#include "store/mosquitto_client.h"

namespace brelon::bridge {

namespace {

constexpr int keepalive_seconds = 30;
// How often the connection's keepalive is looked after.
constexpr int64_t misc_interval_ms = 1000;
// How long a host name's lookup may hold the bridge.
constexpr int64_t lookup_ms = 5000;

// The whole text must be the number: "1883x" stops before its end and is refused, as are 0 and
// 65536.
std::optional<int> port_number(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
        port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::variant<MqttTopic, std::string> parse_mqtt_topic(std::string_view name) {
    constexpr std::string_view scheme = "mqtt://";
    if (!name.starts_with(scheme)) {
        return std::string("an MQTT source is mqtt://HOST[:PORT]/TOPIC");
    }
    name.remove_prefix(scheme.size());
    const auto slash = name.find('/');
    if (slash == std::string_view::npos || slash + 1 == name.size()) {
        return std::string("no topic in the MQTT source (mqtt://HOST[:PORT]/TOPIC)");
    }
    std::string_view authority = name.substr(0, slash);
    MqttTopic topic;
    topic.topic = std::string(name.substr(slash + 1));
    const bool bracketed = authority.starts_with('[');
    // An IPv6 address holds colons itself, so in brackets the ] ends the host: [::1]:1884 gives
    // ::1 and leaves :1884 for the port.
    const auto host_end = bracketed ? authority.find(']') : authority.rfind(':');
    if (bracketed && host_end == std::string_view::npos) {
        return std::string("an IPv6 address in brackets lacks its ]");
    }
    topic.host =
        std::string(bracketed ? authority.substr(1, host_end - 1) : authority.substr(0, host_end));
    const auto rest =
        host_end == std::string_view::npos ? std::string_view() : authority.substr(host_end + 1);
    const auto port_text = bracketed && rest.starts_with(':') ? rest.substr(1) : rest;
    // A colon after a plain host promises a port, so "broker:" is an error, while "broker" keeps
    // the default port.
    if (!port_text.empty() || (!bracketed && host_end != std::string_view::npos)) {
        const auto port = port_number(port_text);
        if (!port) {
            return "no port number in \"" + std::string(authority) + "\"";
        }
        topic.port = *port;
    }
    if (topic.host.empty()) {
        return std::string("no host in the MQTT source");
    }
    // Wildcards must fill a whole level: weather/# passes, weather# does not.
    if (mosquitto_sub_topic_check2(topic.topic.c_str(), topic.topic.size()) != MOSQ_ERR_SUCCESS ||
        mosquitto_validate_utf8(topic.topic.c_str(), static_cast<int>(topic.topic.size())) !=
            MOSQ_ERR_SUCCESS) {
        return "\"" + topic.topic + "\" is no MQTT topic one can subscribe to";
    }
    return topic;
}

// A broker that cannot be looked up or reached does not make construction fail: connect then ends
// in lost, and the source starts out waiting for its retry.
MqttSource::MqttSource(MqttTopic topic, Intake& intake, platform::Log& log,
                       const platform::Clock& clock)
    : topic_(std::move(topic)),
      name_("the MQTT topic " + topic_.topic + " at " + topic_.host + ":" +
            std::to_string(topic_.port)),
      intake_(intake),
      log_(log),
      clock_(clock) {
    store::use_mosquitto_library();
    connect();
}

MqttSource::~MqttSource() {
    if (client_ != nullptr) {
        mosquitto_disconnect(client_);
        mosquitto_destroy(client_);
    }
}

// The value is -1 during a retry wait, even though the client still exists, and before the library
// has a socket.
int MqttSource::descriptor() const {
    return client_ != nullptr && !retry_ms_ ? mosquitto_socket(client_) : -1;
}

bool MqttSource::wants_write() const {
    return descriptor() >= 0 && mosquitto_want_write(client_);
}

std::optional<int64_t> MqttSource::deadline_ms() const {
    return retry_ms_ ? retry_ms_ : std::optional<int64_t>(next_misc_ms_);
}

void MqttSource::make_client() {
    // `this` comes back to the callbacks as self, so the source must stay at its address while the
    // client lives. A null client id requires the clean session that the true asks for.
    client_ = mosquitto_new(nullptr, true, this);
    if (client_ == nullptr) {
        return;
    }
    // The largest message the bridge takes: a line's bound and room for the topic and headers.
    store::announce_largest_packet(
        client_, keepalive_seconds,
        static_cast<uint32_t>(longest_line + topic_.topic.size() + 1024));
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int code) {
        static_cast<MqttSource*>(self)->on_connected(code);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<MqttSource*>(self)->subscribed_ = true;
    });
    mosquitto_message_callback_set(client_,
                                   [](mosquitto*, void* self, const mosquitto_message* message) {
                                       static_cast<MqttSource*>(self)->on_message(*message);
                                   });
    mosquitto_disconnect_callback_set(client_, [](mosquitto*, void* self, int code) {
        auto& source = *static_cast<MqttSource*>(self);
        // Code 0 is a disconnect this side asked for and no failure. A reason noted earlier is
        // more exact and is kept.
        if (code != 0 && !source.failure_) {
            source.failure_ = "the broker closed the connection";
        }
    });
}

// Starts one attempt and clears what the last one left. The client is made once and used again for
// later attempts. A failure on the way goes to lost, so the call ends with either a connection
// under way or a retry planned.
void MqttSource::connect() {
    retry_ms_.reset();
    failure_.reset();
    next_misc_ms_ = clock_.monotonic_ms() + misc_interval_ms;
    if (client_ == nullptr) {
        make_client();
    }
    if (client_ == nullptr) {
        lost(std::string("no MQTT client: ") + std::strerror(errno));
        return;
    }
    const auto found = platform::look_up_host(topic_.host, clock_.monotonic_ms() + lookup_ms);
    if (found.addresses.empty()) {
        lost(found.failure);
        return;
    }
    // Returns before the broker has answered: on_connected runs in a later loop call. Passing the
    // address found above keeps the name lookup within its time limit.
    const int code = mosquitto_connect_async(client_, found.addresses.front().c_str(), topic_.port,
                                             keepalive_seconds);
    if (code != MOSQ_ERR_SUCCESS) {
        lost(store::mosquitto_error_text(code));
    }
}

void MqttSource::on_ready() {
    const int fd = descriptor();
    if (fd < 0) {
        return;
    }
    // Asks again, without waiting, which directions are ready, as on_ready is not told. POLLOUT is
    // asked for only when the library has something to send, for an idle socket is nearly always
    // writable.
    pollfd polled{fd, static_cast<short>(POLLIN | (wants_write() ? POLLOUT : 0)), 0};
    if (platform::system_calls().poll(&polled, 1, 0) < 0) {
        return;
    }
    int code = MOSQ_ERR_SUCCESS;
    // Hang-ups and errors go to the read as well, which is where the library notices that the
    // connection is gone.
    if (polled.revents & (POLLIN | POLLHUP | POLLERR)) {
        code = mosquitto_loop_read(client_, 1);
    }
    if (code == MOSQ_ERR_SUCCESS && (polled.revents & POLLOUT)) {
        code = mosquitto_loop_write(client_, 1);
    }
    // A reason noted by a callback during the read or write wins over the library's general code.
    if (code != MOSQ_ERR_SUCCESS && !failure_) {
        failure_ = store::mosquitto_error_text(code);
    }
    // Acted on only here, after the library's calls have returned, so that the client is not
    // disconnected from within its own callback.
    if (failure_) {
        lost(*failure_);
    }
}

// Serves two timers: during a retry wait only the reconnect, otherwise the library's upkeep, which
// sends keepalive pings and notices a broker that has gone silent. A call before the time is due
// does nothing.
void MqttSource::on_deadline() {
    const int64_t now = clock_.monotonic_ms();
    if (retry_ms_) {
        if (now >= *retry_ms_) {
            connect();
        }
        return;
    }
    if (now < next_misc_ms_) {
        return;
    }
    next_misc_ms_ = now + misc_interval_ms;
    const int code = mosquitto_loop_misc(client_);
    if (code != MOSQ_ERR_SUCCESS || failure_) {
        lost(failure_.value_or(store::mosquitto_error_text(code)));
    }
}

// `why` is taken by value because callers pass the text of failure_, which is cleared before the
// log line is written.
void MqttSource::lost(std::string why) {
    if (client_ != nullptr) {
        mosquitto_disconnect(client_);
    }
    subscribed_ = false;
    failure_.reset();
    // The delay is worked out from the failures before this one, so the first loss asks for the
    // delay of 0 failures.
    const int64_t delay = retry_delay_ms(failures_++);
    retry_ms_ = clock_.monotonic_ms() + delay;
    log_.write(name_ + ": " + why + "; connecting again in " + std::to_string(delay / 1000) +
               " s (the bridge goes on answering from the readings it keeps)");
}

// Called from libmosquitto's C code, as the next three are: nothing is thrown out of them.
void MqttSource::on_connected(int code) {
    if (code != 0) {
        failure_ =
            std::string("the broker refused the connection: ") + mosquitto_reason_string(code);
        return;
    }
    const int subscribed = mosquitto_subscribe(client_, nullptr, topic_.topic.c_str(), 0);
    if (subscribed != MOSQ_ERR_SUCCESS) {
        failure_ = "could not subscribe: " + store::mosquitto_error_text(subscribed);
        return;
    }
    // Reset only once the subscription request is accepted for sending, so a broker that keeps
    // refusing the connection goes on raising the count.
    failures_ = 0;
    log_.write("connected to " + name_);
}

// The payload belongs to the library and is handed on as a view, valid only during this call.
void MqttSource::on_message(const mosquitto_message& message) noexcept {
    try {
        if (message.payloadlen <= 0) {
            return;  // a retained message cleared
        }
        const auto size = static_cast<std::size_t>(message.payloadlen);
        // The packet limit announced to the broker leaves 1024 bytes and the topic's length beyond
        // a line, so a payload just over longest_line can still arrive and is counted as an
        // overlong line.
        if (size > longest_line) {
            intake_.take_overlong_line();
            return;
        }
        intake_.take_message(std::string_view(static_cast<const char*>(message.payload), size));
    } catch (...) {
        // Out of memory for one message: it is lost, the next one comes.
    }
}

}  // namespace brelon::bridge
