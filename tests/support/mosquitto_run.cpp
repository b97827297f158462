#include "support/mosquitto_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace brelon::testing {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Run as root, mosquitto changes to the user its configuration names: the test's own.
std::string user_name() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool loopback_listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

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
        port_ = free_loopback_port();
        dir_.write("mosquitto.conf", "listener " + std::to_string(port_) +
                                         " 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                         "user " +
                                         user_name() + "\n");
        broker_ = std::make_unique<ProgramRun>(
            RunOptions{broker, {"-c", (dir_.path() / "mosquitto.conf").string()}, dir_.path(), {}});
        for (int tries = 0; tries < 200 && broker_->running(); ++tries) {
            if (loopback_listening(port_)) {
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

}  // namespace brelon::testing
