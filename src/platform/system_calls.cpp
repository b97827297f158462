#include "platform/system_calls.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace brelon::platform {

namespace {

int real_ioctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

constexpr SystemCalls real_calls = {::read, ::write, ::poll, real_ioctl};

const SystemCalls* calls_in_use = &real_calls;

}  // namespace

const SystemCalls& real_system_calls() {
    return real_calls;
}

const SystemCalls& system_calls() {
    return *calls_in_use;
}

SystemCallsReplaced::SystemCallsReplaced(const SystemCalls& calls) : previous_(calls_in_use) {
    calls_in_use = &calls;
}

SystemCallsReplaced::~SystemCallsReplaced() {
    calls_in_use = previous_;
}

}  // namespace brelon::platform
