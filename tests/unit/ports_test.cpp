// Opening the caller's line and the station's line through the kit, on fake endpoints.
#include "station/ports.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace brelon::testing {
namespace {

// Members are built in the order written, so the opener exists before the two line references and
// the kit that borrow from it. The constructor body runs last, after the kit is built, so the kit
// has to look up the BRELON_COM names when a port is opened, not when it is constructed.
struct PortsFixture : ::testing::Test {
    PortsFixture() {
        fake.environment.set("BRELON_COM1", "station");
        fake.environment.set("BRELON_COM2", "caller");
        fake.environment.set("BRELON_COM3", "missing");
    }
    FakePlatform fake;
    FakeEndpointOpener opener{fake.clock};
    FakeLine& station_line = opener.line("station");
    FakeLine& caller_line = opener.line("caller");
    station::SerialKit kit{fake.console, fake.environment, opener, fake.clock, fake.end_request};
};

// The 7 data bits, parity 2 and 2 stop bits are the values that the first test looks for at the
// endpoint. Of the handshake values used here, 1 has to arrive as xon_xoff and 2 as cts_rts.
station::PortSettings settings(int16_t port, int32_t baud, int16_t fossil, int16_t handshake = 0) {
    station::PortSettings s;
    s.port = port;
    s.data_bits = 7;
    s.parity = 2;
    s.stop_bits = 2;
    s.baud = baud;
    s.handshake = handshake;
    s.use_fossil = fossil;
    return s;
}

using station::OpeningResult;
using station::PortRole;

TEST_F(PortsFixture, TheCallersLineIsWatchedAndTheStationsIsLockedAndIgnoresCarrier) {
    station::PortSettings door = settings(2, 2400, 0, 2);
    EXPECT_EQ(station::open_port(kit, door, PortRole::caller).result, OpeningResult::opened);
    EXPECT_EQ(kit.carrier_watch(), 2);
    // An ASSERT, because the next line indexes the first opening and must not run on an empty
    // record.
    ASSERT_EQ(opener.openings().size(), 1u);
    const FakeEndpointOpener::Opening& caller = opener.openings()[0];
    EXPECT_EQ(caller.name, "caller");
    EXPECT_FALSE(caller.exclusive);
    EXPECT_EQ(caller.settings.baud, 2400);
    EXPECT_EQ(caller.settings.data_bits, 7);
    EXPECT_EQ(caller.settings.parity, 2);
    EXPECT_EQ(caller.settings.stop_bits, 2);
    EXPECT_TRUE(caller.settings.cts_rts);
    EXPECT_FALSE(caller.settings.xon_xoff);

    // The station session: its line has no carrier at all and is still read.
    kit.serial_close();
    // The carrier is dropped and the reply queued before the port is opened, so the read loop
    // below succeeds only if opening keeps waiting bytes and a missing carrier does not stop the
    // reading.
    station_line.carrier = false;
    station_line.incoming = "72\r";
    station::PortSettings station_port = settings(1, 9600, 0, 1);
    EXPECT_EQ(station::open_port(kit, station_port, PortRole::station).result,
              OpeningResult::opened);
    EXPECT_EQ(kit.carrier_watch(), 0);
    EXPECT_TRUE(opener.openings()[1].exclusive);
    EXPECT_TRUE(opener.openings()[1].settings.xon_xoff);
    std::string got;
    while (kit.serial_data_waiting() != 0) {
        got += static_cast<char>(kit.serial_read_byte());
    }
    EXPECT_EQ(got, "72\r");
    kit.serial_send_text("ATRT\r\n");
    EXPECT_EQ(station_line.sent, "ATRT\r\n");
}

TEST_F(PortsFixture, PortZeroOpensNothing) {
    // Empty settings carry port 0. The answer is still opened, without a notice, so that result
    // alone does not prove a port is there; port_open() tells the difference.
    const station::PortOpening opening = station::open_port(kit, {}, PortRole::caller);
    EXPECT_EQ(opening.result, OpeningResult::opened);
    EXPECT_EQ(opening.notice, "");
    EXPECT_TRUE(opener.openings().empty());
    EXPECT_FALSE(kit.port_open());
}

// One answer for every opening: the FOSSIL driver refuses, direct mode makes a dead line. The
// caller's line's notice comes back with the answer; the station's is on the console at once.
TEST_F(PortsFixture, EveryOpeningAnswersOpenedDeadOrRefused) {
    struct Case {
        const char* what;
        PortRole role;
        station::PortSettings port;
        OpeningResult result;
        std::string notice;  // the caller's line's
    };
    // The role and the FOSSIL flag decide the outcome as much as the port does. COM3 fails as
    // refused through FOSSIL but as line_dead in direct mode, and 57600 baud is refused through
    // FOSSIL yet opens directly. The FOSSIL notice counts ports from zero, so setting 9 is
    // reported as FOSSIL 8.
    const Case cases[] = {
        {"door FOSSIL opened with baud 0", PortRole::caller, settings(2, 0, 1),
         OpeningResult::opened, ""},
        {"door FOSSIL endpoint cannot be opened", PortRole::caller, settings(3, 0, 1),
         OpeningResult::refused, " Door port COM3: cannot open missing (BRELON_COM3)"},
        {"door FOSSIL driver has no such port", PortRole::caller, settings(9, 0, 1),
         OpeningResult::refused, " Door port FOSSIL 8: the FOSSIL driver has no such port."},
        {"door direct, missing device", PortRole::caller, settings(3, 2400, 0),
         OpeningResult::line_dead, " Door port COM3: cannot open missing (BRELON_COM3)"},
        {"station FOSSIL at 9600", PortRole::station, settings(1, 9600, 1), OpeningResult::opened,
         ""},
        {"station FOSSIL at 57600", PortRole::station, settings(1, 57600, 1),
         OpeningResult::refused, ""},
        {"station direct at 57600", PortRole::station, settings(1, 57600, 0), OpeningResult::opened,
         ""},
        {"station direct, missing device", PortRole::station, settings(3, 9600, 0),
         OpeningResult::line_dead, ""},
    };
    for (const Case& c : cases) {
        // The console is shared by all the cases, so only growth since this point can be put down
        // to the current opening.
        const std::size_t console_before = fake.console.text().size();
        const station::PortOpening opening = station::open_port(kit, c.port, c.role);
        EXPECT_EQ(opening.result, c.result) << c.what;
        // Only the start of the notice is compared, as more text may follow. For an expected ""
        // this compares two empty strings and passes whatever came back, so the next line checks
        // emptiness separately.
        EXPECT_EQ(opening.notice.substr(0, c.notice.size()), c.notice) << c.what;
        EXPECT_EQ(opening.notice.empty(), c.notice.empty()) << c.what;
        if (c.role == PortRole::station && c.result != OpeningResult::opened) {
            EXPECT_GT(fake.console.text().size(), console_before) << c.what << ": shown at once";
        }
        // A dead line still counts as an open port, and only a refusal leaves the kit without one.
        EXPECT_EQ(kit.port_open(), c.result != OpeningResult::refused) << c.what;
        EXPECT_EQ(kit.line_dead(), c.result == OpeningResult::line_dead) << c.what;
        // Closing here keeps an open port or a dead line from carrying over into the next case.
        kit.serial_close();
    }
}

// Held by flow control for the send bound, the caller's line counts as lost: the carrier-loss
// event at once, and no later send holds again, not even in an ending with the handler off.
// Opening the line again starts afresh.
TEST_F(PortsFixture, TheCallersLineHeldForTheSendBoundIsLost) {
    station::PortSettings door = settings(2, 2400, 0, 1);
    station::open_port(kit, door, PortRole::caller);
    kit.arm_carrier_handler();
    caller_line.flow_stopped = true;
    // With the handler armed, the loss comes out of the send itself as an exception. The line's
    // count of held sends shows that it waited once before giving up.
    EXPECT_THROW(kit.serial_send_byte('\b'), station::CarrierLost);
    EXPECT_EQ(caller_line.held_sends, 1);

    kit.disarm_carrier_handler();
    // With the handler off, the same send returns 0 instead of throwing. The text after it must
    // not wait either, and the reading side reports nothing waiting.
    EXPECT_EQ(kit.serial_send_byte('\b'), 0);
    kit.serial_send_text("  Returning to main menu.");
    EXPECT_EQ(kit.serial_data_waiting(), 0);
    EXPECT_EQ(caller_line.held_sends, 1) << "one bound, not one per send";

    // The flow is released before the reopening, or "hi" would be held as well. Finding exactly
    // "hi" on the line shows that nothing from the held sends was delivered late.
    caller_line.flow_stopped = false;
    station::open_port(kit, door, PortRole::caller);
    kit.serial_send_text("hi");
    EXPECT_EQ(caller_line.sent, "hi");
}

}  // namespace
}  // namespace brelon::testing
