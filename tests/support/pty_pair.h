// A pty pair for tests that open a line by its path: the program under test opens the slave by
// `path`, the test plays the other side on the master.
#pragma once

#include <string>

#include "platform/descriptor.h"

namespace brelon::testing {

struct PtyPair {
    PtyPair();  // throws std::runtime_error when no pty can be had

    platform::Descriptor master;
    platform::Descriptor slave;
    std::string path;
};

}  // namespace brelon::testing
