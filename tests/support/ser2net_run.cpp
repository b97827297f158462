/*
 * Finds an installed ser2net, writes it a configuration that joins a loopback port to the device,
 * and starts it. The constructor returns only once the server holds its port, so a test can
 * connect straight away; otherwise it tries again with a newly picked port and throws after three
 * attempts.
 */
#include "support/ser2net_run.h"

#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace brelon::testing {

std::string Ser2netRun::program() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

Ser2netRun::Ser2netRun(const TempDir& dir, const std::string& device,
                       const std::vector<std::string>& options) {
    const std::string server = program();
    if (server.empty()) {
        throw std::runtime_error("ser2net is not installed (Debian package ser2net)");
    }
    std::string options_section;
    if (!options.empty()) {
        options_section = "  options:\n";
        for (const std::string& option : options) {
            // Four blanks nest each option under the options key, which YAML reads by indentation.
            options_section += "    " + option + "\n";
        }
    }
    // Another program may take the free port before the server binds it: then try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = free_port();
        const std::string name = "ser2net-" + std::to_string(port_);
        dir.write(name + ".yaml",
                  "%YAML 1.1\n---\nconnection: &station\n  accepter: tcp,127.0.0.1," +
                      std::to_string(port_) + "\n  connector: serialdev," + device +
                      ",9600n81,local\n" + options_section);
        // -n: in the foreground; -u: no UUCP lock files, which a pty has no place for.
        server_ = std::make_unique<ProgramRun>(
            RunOptions{server,
                       {"-n", "-u", "-c", (dir.path() / (name + ".yaml")).string(), "-P",
                        (dir.path() / (name + ".pid")).string()},
                       dir.path(),
                       {}});
        // Allows about 5 seconds an attempt (200 waits of 25 ms), but gives up at once if the
        // server has exited.
        for (int tries = 0; tries < 200 && server_->running(); ++tries) {
            // The check is tied to this server's pid, so another program listening on the port
            // does not count as success.
            if (holds_loopback_socket(server_->pid(), port_, true)) {
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
    }
    throw std::runtime_error("ser2net did not listen: " + server_->output());
}

}  // namespace brelon::testing
