// The end request a signal makes: once it has come it stays, and so does the descriptor every
// wait looks at staying readable.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

#include "platform/descriptor.h"

namespace brelon::platform {
namespace {

bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

TEST(SignalWatch, OnceRequestedItStaysRequestedAndItsDescriptorStaysReadable) {
    SignalWatch watch;
    ASSERT_GE(watch.descriptor(), 0);
    EXPECT_FALSE(watch.requested());
    EXPECT_FALSE(readable_now(watch.descriptor()));

    ASSERT_EQ(std::raise(SIGTERM), 0);  // blocked: it becomes the request, not the end
    EXPECT_TRUE(readable_now(watch.descriptor()));
    for (int look = 0; look < 3; ++look) {
        EXPECT_TRUE(watch.requested());
        EXPECT_TRUE(readable_now(watch.descriptor())) << "looking at it does not consume it";
    }
    const int wake[] = {watch.descriptor()};
    EXPECT_TRUE(wait_readable(wake, 5000)) << "a later wait ends at once";
    EXPECT_THROW(check_end_request(watch), EndRequested);
}

TEST(NoEndRequest, HasNoDescriptorAndStaysRequestedOnceAsked) {
    NoEndRequest request;
    EXPECT_EQ(request.descriptor(), -1);
    EXPECT_FALSE(request.requested());
    request.request();
    EXPECT_TRUE(request.requested());
    EXPECT_TRUE(request.requested());
}

}  // namespace
}  // namespace brelon::platform
