/*
 * Runs a real mosquitto broker for a test and publishes to it through the client library. The
 * constructor writes a configuration into the scratch directory, starts the program on it and
 * returns only once that very process holds the listening socket, so the port can be used at once.
 * Publishing opens its own connection and blocks until the broker has confirmed the message.
 */
#include "support/mosquitto_run.h"

#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace brelon::testing {

namespace {

// Run as root, mosquitto changes to the user its configuration names: the test's own.
std::string user_name() {
    // getpwuid gives null for a user id without a passwd entry; root is named then.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

std::string MosquittoRun::program() {
    for (const char* path :
         {"/usr/sbin/mosquitto", "/usr/bin/mosquitto", "/usr/local/sbin/mosquitto"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

MosquittoRun::MosquittoRun() {
    const std::string broker = program();
    if (broker.empty()) {
        throw std::runtime_error("mosquitto is not installed (Debian package mosquitto)");
    }
    // Another program may take the free port before the broker binds it: then try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_port();
        dir_.write("mosquitto.conf", "listener " + std::to_string(port_) +
                                         " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                         "user " +
                                         user_name() + "\n");
        // The assignment kills the broker of a failed attempt, after its successor has been
        // started on another port.
        broker_ = std::make_unique<ProgramRun>(
            RunOptions{broker, {"-c", (dir_.path() / "mosquitto.conf").string()}, dir_.path(), {}});
        // 200 looks 25 ms apart give an attempt about 5 seconds; a broker that exits early ends it
        // sooner.
        for (int tries = 0; tries < 200 && broker_->running(); ++tries) {
            if (holds_loopback_socket(broker_->pid(), port_, true)) {
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
    }
    throw std::runtime_error("mosquitto did not listen: " + broker_->output());
}

std::string MosquittoRun::store_name(std::string_view topic) const {
    return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + std::string(topic);
}

void MosquittoRun::publish(const std::string& topic, const std::string& payload,
                           bool retained) const {
    mosquitto_lib_init();
    // -1 is no message id, so the wait below cannot end before the callback has stored one.
    int acknowledged = -1;
    const std::unique_ptr<mosquitto, decltype(&mosquitto_destroy)> client(
        mosquitto_new(nullptr, true, &acknowledged), mosquitto_destroy);
    mosquitto_publish_callback_set(
        client.get(), [](mosquitto*, void* seen, int mid) { *static_cast<int*>(seen) = mid; });
    int mid = 0;
    // Quality of service 1 makes the broker answer the message, and the callback runs on that
    // answer; with 0 it would run as soon as the message was sent.
    if (mosquitto_connect(client.get(), "127.0.0.1", port_, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_publish(client.get(), &mid, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retained) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the broker did not take the message");
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (acknowledged != mid) {
        // The callback runs inside mosquitto_loop on this thread, so acknowledged needs no lock.
        if (std::chrono::steady_clock::now() > deadline ||
            mosquitto_loop(client.get(), 100, 1) != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error("the broker did not acknowledge the message: " + output());
        }
    }
    mosquitto_disconnect(client.get());
}

}  // namespace brelon::testing
