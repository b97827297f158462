#include "store/mqtt_store.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/host_addresses.h"
#include "store/mosquitto_client.h"
#include "store/readings_document.h"

namespace brelon::store {

namespace {

using Clock = platform::MonotonicClock;

// Seconds between keepalive pings: libmosquitto's least. A session lasts a few seconds.
constexpr int keepalive_seconds = 5;
// The network loop comes back this often to look at the deadline.
constexpr int loop_slice_ms = 100;

std::string seconds_text(std::chrono::milliseconds bound) {
    const auto tenths = bound.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

// The largest packet the broker may send: a document at its bound, its topic, and room for the
// headers and the properties a publisher may add.
int largest_packet(const std::string& topic) {
    return static_cast<int>(document_bound + topic.size() + 1024);
}

// MQTT 5 lets the door tell the broker the largest packet it takes, so that a larger message
// is never sent; a broker that speaks only 3.1.1 is asked again in that.
enum class Protocol { mqtt5, mqtt311 };

// Why a session stopped short of what it was waiting for.
struct Stopped {
    bool timed_out = false;  // the deadline came first
    std::string why;         // otherwise, what went wrong
};

// One short connection to the broker, for one write or one read.
class Session {
  public:
    Session(Protocol protocol, int largest_packet) : protocol_(protocol) {
        use_mosquitto_library();
        client_ = mosquitto_new(nullptr, true, this);
        if (client_ == nullptr) {
            throw std::runtime_error(std::string("no MQTT client: ") + std::strerror(errno));
        }
        if (protocol == Protocol::mqtt5) {
            announce_largest_packet(client_, keepalive_seconds,
                                    static_cast<uint32_t>(largest_packet));
        }
        mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int code) {
            static_cast<Session*>(self)->connack_ = code;
        });
        mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int mid) {
            static_cast<Session*>(self)->acknowledged_ = mid;
        });
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* message) {
                static_cast<Session*>(self)->take(*message);
            });
    }
    ~Session() {
        if (connack_ == 0) {
            mosquitto_disconnect(client_);
        }
        mosquitto_destroy(client_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects to the broker at `address` (numeric); nullopt once the broker has accepted us.
    std::optional<Stopped> connect(const std::string& address, int port,
                                   Clock::time_point deadline) {
        if (int code = mosquitto_connect_async(client_, address.c_str(), port, keepalive_seconds);
            code != MOSQ_ERR_SUCCESS) {
            return failure(code);
        }
        auto stopped = run_until(deadline, [&] { return connack_.has_value(); });
        // A refusal also ends the loop with an error: the broker's own answer says more.
        if (connack_ && *connack_ != 0) {
            return Stopped{false, without_full_stop(protocol_ == Protocol::mqtt5
                                                        ? mosquitto_reason_string(*connack_)
                                                        : mosquitto_connack_string(*connack_))};
        }
        if (stopped && !stopped->timed_out && !connack_ && peer_went_unanswered_) {
            return Stopped{false,
                           "no MQTT broker answered (the peer closed the connection "
                           "without accepting it)"};
        }
        return stopped;
    }

    // Publishes `payload` as the topic's retained message; nullopt once the broker has it.
    std::optional<Stopped> publish_retained(const std::string& topic, std::string_view payload,
                                            Clock::time_point deadline) {
        int mid = 0;
        if (int code = mosquitto_publish(client_, &mid, topic.c_str(),
                                         static_cast<int>(payload.size()), payload.data(), 1, true);
            code != MOSQ_ERR_SUCCESS) {
            return failure(code);
        }
        return run_until(deadline, [&] { return acknowledged_ == mid; });
    }

    // Subscribes to `topic` and waits for its first message; nullopt when it came, or when the
    // deadline passed without one (message() is then empty).
    std::optional<Stopped> await_message(const std::string& topic, Clock::time_point deadline) {
        if (int code = mosquitto_subscribe(client_, nullptr, topic.c_str(), 1);
            code != MOSQ_ERR_SUCCESS) {
            return failure(code);
        }
        auto stopped = run_until(deadline, [&] { return message_.has_value() || too_large_; });
        if (stopped && stopped->timed_out) {
            stopped.reset();
        }
        return stopped;
    }
    const std::optional<std::string>& message() const { return message_; }
    // The broker was told the largest packet this session takes.
    bool told_largest_packet() const { return protocol_ == Protocol::mqtt5; }
    // A message came that was longer than a readings document may be.
    bool too_large() const { return too_large_; }

  private:
    static Stopped failure(int code) { return {false, mosquitto_error_text(code)}; }

    // Runs the network loop until `done()`; nullopt then.
    template <typename Done>
    std::optional<Stopped> run_until(Clock::time_point deadline, Done done) {
        while (!done()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return Stopped{true, {}};
            }
            const int slice = static_cast<int>(std::min<long long>(left.count(), loop_slice_ms));
            if (int code = mosquitto_loop(client_, slice, 1); code != MOSQ_ERR_SUCCESS) {
                // A peer that closes reads as an error whose errno is 0 ("Success").
                peer_went_unanswered_ = code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_PROTOCOL ||
                                        code == MOSQ_ERR_MALFORMED_PACKET ||
                                        (code == MOSQ_ERR_ERRNO && errno == 0);
                return failure(code);
            }
        }
        return std::nullopt;
    }

    // Called from libmosquitto's C code, so nothing may be thrown out of it.
    void take(const mosquitto_message& message) noexcept {
        // An empty message clears a retained one: it is no readings.
        if (message_ || too_large_ || message.payloadlen <= 0) {
            return;
        }
        try {
            if (static_cast<std::size_t>(message.payloadlen) <= document_bound) {
                message_.emplace(static_cast<const char*>(message.payload),
                                 static_cast<std::size_t>(message.payloadlen));
                return;
            }
        } catch (const std::bad_alloc&) {
        }
        too_large_ = true;
    }

    Protocol protocol_;
    mosquitto* client_ = nullptr;
    bool peer_went_unanswered_ = false;  // the peer closed the connection or spoke no MQTT
    std::optional<int> connack_;
    std::optional<int> acknowledged_;  // the message id of the last publish the broker took
    std::optional<std::string> message_;
    bool too_large_ = false;
};

class MqttStore final : public ReadingsStore {
  public:
    MqttStore(std::string host, int port, std::string topic)
        : host_(std::move(host)), port_(port), topic_(std::move(topic)) {}

    WriteOutcome write(const StoredReadings& stored) override {
        try {
            const std::string document = readings_document(stored);
            const auto deadline = Clock::now() + mqtt_write_bound;
            std::string failure;
            const auto session = connect(deadline, mqtt_write_bound, failure);
            if (!session) {
                return write_failure(Trouble::broker_unreachable, failure);
            }
            if (auto stopped = session->publish_retained(topic_, document, deadline)) {
                return write_failure(Trouble::not_written,
                                     "not published to " + where() + ": " +
                                         said(*stopped, "no acknowledgement", mqtt_write_bound));
            }
            return {true, Trouble::none, {}};
        } catch (const std::exception& error) {
            return write_failure(Trouble::not_written,
                                 std::string("not published: ") + error.what());
        }
    }

    ReadOutcome read() override {
        try {
            std::string failure;
            const auto session =
                connect(Clock::now() + mqtt_connect_bound, mqtt_connect_bound, failure);
            if (!session) {
                return read_failure(Trouble::broker_unreachable, failure);
            }
            if (auto stopped = session->await_message(topic_, Clock::now() + mqtt_retained_wait)) {
                return read_failure(Trouble::broker_unreachable, broker() + ": " + stopped->why);
            }
            if (session->too_large()) {
                return read_failure(Trouble::not_readable,
                                    "the message on " + where() + " is longer than " +
                                        std::to_string(document_bound / 1024) + " KiB");
            }
            if (!session->message()) {
                // A broker told the largest packet withholds a larger message as if none were
                // there.
                const std::string withheld = session->told_largest_packet()
                                                 ? " (messages over " +
                                                       std::to_string(document_bound / 1024) +
                                                       " KiB are not taken)"
                                                 : "";
                return read_failure(Trouble::no_readings,
                                    "no retained message on " + where() + " within " +
                                        seconds_text(mqtt_retained_wait) + withheld);
            }
            return parse_readings_document(*session->message());
        } catch (const std::exception& error) {
            return read_failure(Trouble::not_readable, error.what());
        }
    }

    std::string description() const override { return "MQTT topic " + where(); }

  private:
    std::string broker() const {
        const bool ipv6 = host_.find(':') != std::string::npos;
        return (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
    }
    std::string where() const { return topic_ + " at " + broker(); }

    static std::string said(const Stopped& stopped, std::string_view awaited,
                            std::chrono::milliseconds bound) {
        return stopped.timed_out ? std::string(awaited) + " within " + seconds_text(bound)
                                 : stopped.why;
    }

    // A session with the broker, trying each of its addresses in turn; none, with `failure`
    // set, when no address answered by the deadline (`bound` from now, for the reason).
    std::unique_ptr<Session> connect(Clock::time_point deadline, std::chrono::milliseconds bound,
                                     std::string& failure) const {
        const platform::HostAddresses lookup =
            platform::look_up_host(host_, deadline.time_since_epoch().count());
        if (lookup.addresses.empty()) {
            failure = broker() + ": " + lookup.failure;
            return nullptr;
        }
        for (const std::string& address : lookup.addresses) {
            for (Protocol protocol : {Protocol::mqtt5, Protocol::mqtt311}) {
                auto session = std::make_unique<Session>(protocol, largest_packet(topic_));
                const auto stopped = session->connect(address, port_, deadline);
                if (!stopped) {
                    return session;
                }
                failure = broker() + ": " + said(*stopped, "no answer", bound);
                if (stopped->timed_out) {
                    return nullptr;
                }
            }
        }
        return nullptr;
    }

    std::string host_;
    int port_;
    std::string topic_;
};

// The reason `topic` cannot be published to; nullopt when it can.
std::optional<std::string> topic_problem(const std::string& topic) {
    if (topic.empty()) {
        return "the topic is empty";
    }
    if (topic.find_first_of("+#") != std::string::npos) {
        return "the topic holds a wildcard ('+' or '#'), which a message cannot be published to";
    }
    if (topic.front() == '$') {
        return "topics that start with '$' are the broker's own";
    }
    if (mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())) !=
            MOSQ_ERR_SUCCESS ||
        topic.find('\0') != std::string::npos) {
        return "the topic is not valid UTF-8 text";
    }
    if (mosquitto_pub_topic_check2(topic.c_str(), topic.size()) != MOSQ_ERR_SUCCESS) {
        return "the topic is too long";
    }
    return std::nullopt;
}

std::optional<int> port_number(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

OpenedStore unusable(const std::string& why) {
    return {nullptr, "mqtt://HOST[:PORT]/TOPIC: " + why};
}

}  // namespace

OpenedStore open_mqtt_store(std::string_view address) {
    constexpr std::string_view brackets = "an IPv6 address goes in brackets: [2001:db8::7]:1883";
    const bool bracketed = address.starts_with('[');
    const std::size_t host_end = bracketed ? address.find(']') : 0;
    if (host_end == std::string_view::npos) {
        return unusable(std::string(brackets));
    }
    const std::size_t slash = address.find('/', host_end);
    if (slash == std::string_view::npos) {
        return unusable("no topic after the broker");
    }
    const std::string_view authority = address.substr(0, slash);
    if (authority.find('@') != std::string_view::npos) {
        return unusable("user names and passwords are not supported");
    }
    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    if (bracketed) {
        host = authority.substr(1, host_end - 1);
        const std::string_view after = authority.substr(host_end + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return unusable(std::string(brackets));
        }
        if (!after.empty()) {
            port_text = after.substr(1);
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        if (authority.find(':', colon + 1) != std::string_view::npos) {
            return unusable(std::string(brackets));
        }
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return unusable("no broker host");
    }
    const std::optional<int> port = port_text ? port_number(*port_text) : mqtt_default_port;
    if (!port) {
        return unusable("the port \"" + std::string(*port_text) +
                        "\" is not a number from 1 to 65535");
    }
    const std::string topic(address.substr(slash + 1));
    if (auto problem = topic_problem(topic)) {
        return unusable(*problem);
    }
    return {std::make_unique<MqttStore>(std::string(host), *port, topic), {}};
}

}  // namespace brelon::store
