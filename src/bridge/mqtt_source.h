// An MQTT topic as the bridge's source (`mqtt://HOST[:PORT]/TOPIC`): rtl_433's events or
// weewx's loop messages, each message one JSON object; the broker is connected again with a
// growing delay whenever the connection fails or is lost.
#pragma once

#include <memory>
#include <string>

#include "bridge/source.h"

struct mosquitto;
struct mosquitto_message;

namespace brelon::bridge {

struct MqttTopic {
    std::string host;
    int port = 1883;
    std::string topic;  // may hold the wildcards + and #
};

// "mqtt://HOST[:PORT]/TOPIC" (HOST an IPv6 address in brackets too); otherwise the reason it
// is none.
std::variant<MqttTopic, std::string> parse_mqtt_topic(std::string_view name);

class MqttSource final : public Source {
  public:
    // Starts the first connection attempt at once.
    MqttSource(MqttTopic topic, Intake& intake, platform::Log& log, const platform::Clock& clock);
    ~MqttSource() override;
    MqttSource(const MqttSource&) = delete;
    MqttSource& operator=(const MqttSource&) = delete;

    int descriptor() const override;
    bool wants_write() const override;
    void on_ready() override;
    std::optional<int64_t> deadline_ms() const override;
    void on_deadline() override;

    bool subscribed() const { return subscribed_; }

  private:
    void make_client();
    void connect();
    void lost(std::string why);  // by value: `why` may be failure_, which it clears
    void on_connected(int code);
    void on_message(const mosquitto_message& message) noexcept;

    MqttTopic topic_;
    std::string name_;  // for the log
    Intake& intake_;
    platform::Log& log_;
    const platform::Clock& clock_;
    mosquitto* client_ = nullptr;
    bool subscribed_ = false;
    int failures_ = 0;
    std::optional<std::string> failure_;  // what went wrong inside the library's loop
    std::optional<int64_t> retry_ms_;     // when to connect again
    int64_t next_misc_ms_ = 0;            // the keepalive's next look
};

}  // namespace brelon::bridge
