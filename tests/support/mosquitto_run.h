// A real MQTT broker for tests: mosquitto on a free loopback port with a configuration of its
// own in a scratch directory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/program_run.h"

namespace brelon::testing {

class MosquittoRun {
  public:
    // The broker's program, or empty when mosquitto (Debian package mosquitto) is not installed.
    static std::string program();

    // Starts the broker and waits until it listens; throws when it does not.
    MosquittoRun();

    int port() const { return port_; }
    // The readings store name of `topic` on this broker: mqtt://127.0.0.1:PORT/TOPIC.
    std::string store_name(std::string_view topic) const;
    // Publishes `payload` as the retained message of `topic`, past every bound the readings
    // store keeps, and waits until the broker has it; throws when it does not take it.
    void publish_retained(const std::string& topic, const std::string& payload) const {
        publish(topic, payload, true);
    }
    // Publishes `payload` on `topic`, retained or not, and waits until the broker has it.
    void publish(const std::string& topic, const std::string& payload, bool retained) const;
    // What the broker has logged.
    std::string output() const { return broker_ ? broker_->output() : std::string(); }

  private:
    TempDir dir_;
    int port_ = 0;
    std::unique_ptr<ProgramRun> broker_;
};

}  // namespace brelon::testing
