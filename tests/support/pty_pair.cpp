/*
 * Opens a pty pair, hands both ends to descriptors and keeps the slave's path, or throws if none
 * opens.
 */
#include "support/pty_pair.h"

#include <pty.h>
#include <unistd.h>

#include <stdexcept>

namespace brelon::testing {

PtyPair::PtyPair() {
    int m = -1;
    int s = -1;
    if (::openpty(&m, &s, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    master.reset(m);
    slave.reset(s);
    path = ::ttyname(s);
}

}  // namespace brelon::testing
