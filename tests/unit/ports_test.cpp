// Opening the caller's line and the station's line through the kit, on fake endpoints.
#include "station/ports.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace brelon::testing {
namespace {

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

TEST_F(PortsFixture, TheCallersLineIsWatchedAndTheStationsIsLockedAndIgnoresCarrier) {
    bool door_failed = false;
    station::PortSettings door = settings(2, 2400, 0, 2);
    station::open_door_port(kit, door, door_failed);
    EXPECT_FALSE(door_failed);
    EXPECT_EQ(kit.carrier_watch(), 2);
    EXPECT_TRUE(kit.carrier_handler_armed());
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
    station_line.carrier = false;
    station_line.incoming = "72\r";
    bool station_failed = false;
    station::PortSettings station_port = settings(1, 9600, 0, 1);
    station::open_station_port(kit, station_port, station_failed);
    EXPECT_FALSE(station_failed);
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

TEST_F(PortsFixture, ALocalSessionOpensNothingAndArmsNothing) {
    bool door_failed = false;
    station::PortSettings door;  // port 0
    station::open_door_port(kit, door, door_failed);
    EXPECT_FALSE(door_failed);
    EXPECT_FALSE(kit.carrier_handler_armed());
    EXPECT_TRUE(opener.openings().empty());
    station::close_door_port(kit, door);
    EXPECT_EQ(door.port, 0);
}

TEST_F(PortsFixture, FossilRefusalsSetTheFlagOfTheirPort) {
    struct Case {
        const char* what;
        station::PortRole role;
        station::PortSettings port;
        bool fails;
    };
    const Case cases[] = {
        {"door FOSSIL opened with baud 0", station::PortRole::caller, settings(2, 0, 1), false},
        {"door FOSSIL driver missing", station::PortRole::caller, settings(3, 0, 1), true},
        {"station FOSSIL at 9600", station::PortRole::station, settings(1, 9600, 1), false},
        {"station FOSSIL at 57600", station::PortRole::station, settings(1, 57600, 1), true},
        {"station direct at 57600", station::PortRole::station, settings(1, 57600, 0), false},
        {"station direct, missing device", station::PortRole::station, settings(3, 9600, 0), false},
    };
    for (const Case& c : cases) {
        bool failed = false;
        station::PortSettings port = c.port;
        if (c.role == station::PortRole::caller) {
            station::open_door_port(kit, port, failed);
        } else {
            station::open_station_port(kit, port, failed);
        }
        EXPECT_EQ(failed, c.fails) << c.what;
        EXPECT_EQ(port.port == 0, c.fails) << c.what;
        if (c.fails) {
            EXPECT_FALSE(kit.port_open()) << c.what << ": no port is open after a refusal";
        }
        if (c.port.use_fossil == 1) {
            EXPECT_EQ(port.irq_or_status == station::fossil_signature, !c.fails) << c.what;
        }
        kit.serial_close();
        kit.disarm_carrier_handler();
    }
}

TEST_F(PortsFixture, ClosingTheDoorPortClearsItsNumber) {
    bool failed = false;
    station::PortSettings door = settings(2, 2400, 0);
    station::open_door_port(kit, door, failed);
    ASSERT_TRUE(kit.port_open());
    station::close_door_port(kit, door);
    EXPECT_FALSE(kit.port_open());
    EXPECT_EQ(door.port, 0);
}

// Held by flow control for the send bound, the caller's line counts as lost: the carrier-loss
// event at once, and no later send holds again, not even in an ending with the handler off.
// Opening the line again starts afresh.
TEST_F(PortsFixture, TheCallersLineHeldForTheSendBoundIsLost) {
    bool failed = false;
    station::PortSettings door = settings(2, 2400, 0, 1);
    station::open_door_port(kit, door, failed);
    caller_line.flow_stopped = true;
    EXPECT_THROW(kit.serial_send_byte('\b'), station::CarrierLost);
    EXPECT_EQ(caller_line.held_sends, 1);

    kit.disarm_carrier_handler();
    EXPECT_EQ(kit.serial_send_byte('\b'), 0);
    kit.serial_send_text("  Returning to main menu.");
    EXPECT_EQ(kit.serial_data_waiting(), 0);
    EXPECT_EQ(caller_line.held_sends, 1) << "one bound, not one per send";

    caller_line.flow_stopped = false;
    station::open_door_port(kit, door, failed);
    kit.serial_send_text("hi");
    EXPECT_EQ(caller_line.sent, "hi");
}

}  // namespace
}  // namespace brelon::testing
