// The serial kit on real Linux lines: pty pairs standing in for serial devices, and a loopback
// TCP listener standing in for a serial server.
#include "station/serial_kit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <thread>

#include "platform/device_rates.h"
#include "platform/system_calls.h"
#include "platform/system_endpoints.h"
#include "support/fake_system_calls.h"
#include "support/fakes.h"
#include "support/program_run.h"
#include "support/pty_pair.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

using namespace std::chrono_literals;
using station::PortRole;
using station::PortSettings;
using station::SerialKit;

// The kit opens the slave by its path; the test plays the other side on the master.
struct KitPty : PtyPair {
    // The modes belong to the line and not to a descriptor, so the test's own slave descriptor
    // shows what the kit has set through its own.
    termios slave_modes() const {
        termios t{};
        ::tcgetattr(slave.get(), &t);
        return t;
    }
    void write(std::string_view bytes) const {
        // A short write counts as a failure. A failed assertion leaves just this function, and the
        // calling test goes on.
        ASSERT_EQ(::write(master.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What the kit sent, gathered for up to `wait`.
    std::string read(std::size_t count, std::chrono::milliseconds wait = 2s) const {
        // Returns as soon as count bytes are there, or with fewer once the time is up. Up to 256
        // bytes are taken at a time, so surplus bytes that have arrived show in the result and
        // break an exact comparison. To show that nothing arrives, a test passes a short wait.
        std::string got;
        auto until = std::chrono::steady_clock::now() + wait;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            pollfd p{master.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[256];
                ssize_t n = ::read(master.get(), buffer, sizeof buffer);
                if (n > 0) {
                    got.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        return got;
    }
};

// In the tests below, handshake 0 means no flow control, 1 turns on XON/XOFF, and 3 adds the
// hardware lines to it. A baud of 0 leaves the line at the rate it has.
PortSettings com1(int32_t baud = 9600, int16_t handshake = 0, int16_t fossil = 0) {
    PortSettings s;
    s.port = 1;
    s.data_bits = 8;
    s.baud = baud;
    s.handshake = handshake;
    s.use_fossil = fossil;
    return s;
}

// The bytes read, up to `count`, each waited for up to a read cycle as a station read does.
std::string receive(SerialKit& kit, std::size_t count) {
    std::string got;
    // The first cycle without data ends the loop, so missing bytes give a short string and not an
    // endless wait.
    while (got.size() < count && kit.serial_wait_data(kit.reply_wait_ms(), -1)) {
        got += static_cast<char>(kit.serial_read_byte());
    }
    return got;
}

struct KitFixture : ::testing::Test {
    // A receive that comes up short costs 20 ms this way and not the default of 500.
    KitFixture() { fake.environment.set("BRELON_REPLY_WAIT_MS", "20"); }
    // Kits made here share the console and the lock directory, so two kits in one test compete for
    // a station as two programs would.
    SerialKit make_kit(station::KitTimings timings = {}) {
        return SerialKit(fake.console, fake.environment, opener, clock, fake.end_request, timings);
    }
    FakePlatform fake;
    platform::SystemClock clock;
    // Has to be declared before the opener, which is built from its path: members are initialised
    // in the order of their declaration.
    TempDir lock_dir;
    platform::SystemEndpointOpener opener{lock_dir.path().string()};
};

TEST(EndpointVariable, PortsAddressesAndFossilPortsNameTheirVariable) {
    struct Case {
        int16_t port;
        bool fossil;
        const char* variable;
    };
    // The four standard base addresses are other names for COM1 to COM4: 1016 is 3F8h, 760 is
    // 2F8h, 1000 is 3E8h and 744 is 2E8h. Another address gets a variable with its own hex digits,
    // even 3F9h, one past COM1; -1 is read as unsigned 16 bits and gives FFFF. With the fossil
    // flag a base address or port 5 names no variable.
    const Case cases[] = {
        {1, false, "BRELON_COM1"},
        {4, false, "BRELON_COM4"},
        {1016, false, "BRELON_COM1"},
        {760, false, "BRELON_COM2"},
        {1000, false, "BRELON_COM3"},
        {744, false, "BRELON_COM4"},
        {0x2A0, false, "BRELON_IO_2A0"},
        {0x3F9, false, "BRELON_IO_3F9"},
        {-1, false, "BRELON_IO_FFFF"},
        {0, false, ""},
        {2, true, "BRELON_COM2"},
        {1016, true, ""},
        {5, true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(station::endpoint_variable(c.port, c.fossil), c.variable)
            << c.port << (c.fossil ? " fossil" : "");
    }
}

TEST(ReplyWait, TheEnvironmentSetsTheReadCycle) {
    // Whole numbers from 1 to 60000 are taken as they are. A value outside that range, or text
    // with anything besides the number, falls back to 500 as a whole: "50ms" is not read as 50.
    const std::pair<const char*, int> cases[] = {{"50", 50},    {"1", 1},    {"60000", 60000},
                                                 {"0", 500},    {"-5", 500}, {"fast", 500},
                                                 {"50ms", 500}, {"", 500},   {"60001", 500}};
    for (auto [text, expected] : cases) {
        platform::MapEnvironment env;
        env.set("BRELON_REPLY_WAIT_MS", text);
        EXPECT_EQ(station::reply_wait_from(env), expected) << '"' << text << '"';
    }
    EXPECT_EQ(station::reply_wait_from(platform::MapEnvironment()), 500);
}

TEST_F(KitFixture, FramingRateAndHandshakeReachTheDevice) {
    KitPty pty;
    fake.environment.set("BRELON_COM1", pty.path);
    SerialKit kit = make_kit();
    // Handshake 3 asks for both kinds of flow control, so CRTSCTS and the two XON/XOFF flags are
    // all expected below.
    PortSettings settings = com1(2400, 3);
    settings.data_bits = 7;
    settings.parity = 2;
    settings.stop_bits = 2;
    kit.serial_open(settings, PortRole::station);
    ASSERT_TRUE(kit.port_open());
    termios t = pty.slave_modes();
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_EQ(cfgetispeed(&t), B2400);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & IXOFF);
    // CLOCAL makes the terminal ignore the modem's carrier line, and with HUPCL off a close does
    // not hang up.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    // Without echo, line editing and signal characters each byte reaches the kit as it came. With
    // OPOST off the line ends go out unchanged.
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    // A pty takes 8 data bits and no parity whatever it is asked; the line still works.
    kit.serial_send_text("ATRT\r\n");
    EXPECT_EQ(pty.read(6), "ATRT\r\n");

    // Opened again with no close between. The flags left by the first opening have to be cleared,
    // not merely left unset.
    settings = com1(9600, 0);
    kit.serial_open(settings, PortRole::station);
    t = pty.slave_modes();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
}

TEST_F(KitFixture, BaudZeroKeepsTheRateAndClosingRestoresTheModes) {
    KitPty pty;
    termios before = pty.slave_modes();
    cfsetospeed(&before, B1200);
    cfsetispeed(&before, B1200);
    // The line starts out cooked and at 1200, unlike what the kit sets, so the checks after the
    // close can tell a restored line from an untouched one.
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(::tcsetattr(pty.slave.get(), TCSANOW, &before), 0);
    fake.environment.set("BRELON_COM1", pty.path);
    SerialKit kit = make_kit();
    PortSettings settings = com1(0);
    kit.serial_open(settings, PortRole::caller);
    termios open = pty.slave_modes();
    // The rate stays, but the raw modes are still applied: baud 0 spares the rate alone.
    EXPECT_EQ(cfgetospeed(&open), B1200);
    EXPECT_FALSE(open.c_lflag & (ECHO | ICANON));
    kit.serial_close();
    termios after = pty.slave_modes();
    EXPECT_EQ(cfgetospeed(&after), B1200);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_FALSE(kit.port_open());
    kit.serial_close();  // closing with no port open does nothing
}

// Every mode of the line, the rates included, as tcgetattr and the kernel's rates show them.
struct LineModes {
    termios modes{};
    // Held as plain numbers because a rate such as 31250 has no termios constant. Empty when the
    // rates could not be read.
    std::optional<platform::LineRates> rates;
};

LineModes line_modes(const KitPty& pty) {
    return {pty.slave_modes(), platform::read_line_rates(pty.slave.get())};
}

// Compared field by field, so that a failure shows which group of modes was not given back.
void expect_same_modes(const LineModes& got, const LineModes& expected, const char* what) {
    EXPECT_EQ(got.modes.c_iflag, expected.modes.c_iflag) << what;
    EXPECT_EQ(got.modes.c_oflag, expected.modes.c_oflag) << what;
    EXPECT_EQ(got.modes.c_cflag, expected.modes.c_cflag) << what;
    EXPECT_EQ(got.modes.c_lflag, expected.modes.c_lflag) << what;
    EXPECT_EQ(std::memcmp(got.modes.c_cc, expected.modes.c_cc, sizeof got.modes.c_cc), 0) << what;
    EXPECT_EQ(cfgetospeed(&got.modes), cfgetospeed(&expected.modes)) << what;
    // Leaves the function when either side has no rates, before they are dereferenced below.
    ASSERT_TRUE(got.rates && expected.rates) << what;
    EXPECT_EQ(got.rates->output, expected.rates->output) << what;
    EXPECT_EQ(got.rates->input, expected.rates->input) << what;
}

// A line as a BBS may hand it over: HUPCL on, so that it hangs up when the last holder closes
// it, cooked and echoing, at 2400 bps.
LineModes bbs_modes(const KitPty& pty) {
    termios t = pty.slave_modes();
    t.c_cflag |= HUPCL;
    t.c_lflag |= ECHO | ICANON;
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    EXPECT_EQ(::tcsetattr(pty.slave.get(), TCSANOW, &t), 0);
    // Read back from the line and not copied from what was asked, because a pty does not take
    // every mode. The comparison after closing needs what the line really had.
    LineModes found = line_modes(pty);
    EXPECT_TRUE(found.modes.c_cflag & HUPCL) << "a pty slave keeps HUPCL";
    return found;
}

TEST_F(KitFixture, ClosingGivesTheLineBackExactlyAsFoundHupclIncluded) {
    for (PortRole role : {PortRole::caller, PortRole::station}) {
        // A fresh pty for each role, so that modes left over from the caller's round cannot pass
        // for the station's.
        KitPty pty;
        const LineModes found = bbs_modes(pty);
        fake.environment.set("BRELON_COM1", pty.path);
        SerialKit kit = make_kit();
        PortSettings settings = com1(9600, 3);
        kit.serial_open(settings, role);
        ASSERT_TRUE(kit.port_open());
        EXPECT_FALSE(pty.slave_modes().c_cflag & HUPCL) << "off while the door has the line";
        kit.serial_close();
        expect_same_modes(line_modes(pty), found, role == PortRole::caller ? "caller" : "station");
    }
}

TEST_F(KitFixture, ARateWithoutAConstantIsGivenBackToo) {
    KitPty pty;
    // Set through the call for arbitrary rates. Modes saved with the B constants alone could not
    // bring 31250 back.
    ASSERT_TRUE(platform::set_arbitrary_rate(pty.slave.get(), 31250));
    const LineModes found = line_modes(pty);
    ASSERT_EQ(found.rates->output, 31250u);
    fake.environment.set("BRELON_COM1", pty.path);
    SerialKit kit = make_kit();
    PortSettings settings = com1(9600);
    kit.serial_open(settings, PortRole::caller);
    // Shows that the kit did change the rate, without which the comparison after the close would
    // prove nothing.
    EXPECT_EQ(platform::read_line_rates(pty.slave.get())->output, 9600u);
    kit.serial_close();
    expect_same_modes(line_modes(pty), found, "31250 bps");
}

TEST_F(KitFixture, AnExclusiveModeSetByAnotherHolderStaysSet) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root opens a device another holder made exclusive";
    }
    KitPty pty;
    // The exclusive flag belongs to the terminal and not to the descriptor that set it, so the
    // kit's own descriptor could clear it for everyone.
    ASSERT_EQ(::ioctl(pty.slave.get(), TIOCEXCL), 0);
    fake.environment.set("BRELON_COM1", pty.path);
    SerialKit kit = make_kit();
    PortSettings settings = com1(9600);
    kit.serial_open(settings, PortRole::station);
    ASSERT_TRUE(kit.port_open());
    kit.serial_close();
    int exclusive = 0;
    // Asked through the test's descriptor after the kit has closed its own.
    ASSERT_EQ(::ioctl(pty.slave.get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0) << "the other holder's exclusive mode is not ours to clear";
}

PortSettings com2(int32_t baud = 9600) {
    PortSettings s = com1(baud);
    s.port = 2;
    return s;
}

// The station session sets the caller's line aside beside the station's: it stays open as it
// is (no hang-up, no mode changed), keeps what the kit had read from it and what arrives
// meanwhile, and is the open port again when taken back; the last closing gives it back as
// found.
TEST_F(KitFixture, ACallerSetAsideStaysOpenAndIsTakenBackWithEverythingItReceived) {
    KitPty caller;
    KitPty station_line;
    const LineModes found = bbs_modes(caller);
    fake.environment.set("BRELON_COM1", caller.path);
    fake.environment.set("BRELON_COM2", station_line.path);
    SerialKit kit = make_kit();
    PortSettings settings = com1(9600);
    for (int again = 0; again < 2; ++again) {  // the station session may come more than once
        kit.serial_open(settings, PortRole::caller);
        caller.write("ab");
        // Takes one byte of two. The "b" is left over, whether the kit has read it already or not,
        // and has to survive being set aside.
        ASSERT_EQ(receive(kit, 1), "a");
        // Taken just before the line is set aside and compared just after, so that a change of any
        // mode in between shows.
        const termios open_modes = caller.slave_modes();
        kit.serial_set_caller_aside();
        ASSERT_TRUE(kit.caller_aside());
        const termios aside_modes = caller.slave_modes();
        EXPECT_EQ(std::memcmp(&open_modes, &aside_modes, sizeof open_modes), 0);
        PortSettings station_settings = com2();
        kit.serial_open(station_settings, PortRole::station);
        // Arrives while the station's line is the open port. It must not turn up as a station
        // byte, and it has to come after the "b" later on.
        caller.write("c");
        kit.serial_send_text("ATRT\r\n");
        EXPECT_EQ(station_line.read(6), "ATRT\r\n");
        EXPECT_EQ(caller.read(1, 50ms), "") << "nothing reaches the caller meanwhile";
        // The caller is still on the line, and unread keys do not count as leaving.
        EXPECT_FALSE(kit.caller_left_aside());
        kit.serial_take_caller_back();
        // From here on the kit's calls act on the caller's line again, with carrier watch in mode
        // 2.
        EXPECT_FALSE(kit.caller_aside());
        EXPECT_EQ(kit.carrier_watch(), 2);
        EXPECT_EQ(receive(kit, 2), "bc") << "typed before and during the query";
        kit.serial_send_text("report");
        EXPECT_EQ(caller.read(6), "report");
        kit.serial_close();
    }
    // The reference was taken before the first round, so changes that add up over the two rounds
    // would show here as well.
    expect_same_modes(line_modes(caller), found, "the last closing");
    // With no port open there is nothing to set aside, and the kit must not claim otherwise.
    kit.serial_set_caller_aside();  // nothing open: nothing happens
    EXPECT_FALSE(kit.caller_aside());
}

// A caller who hangs up while set aside ends the station's wait at once, as an end request
// does; keys the caller sends meanwhile wake nothing.
TEST_F(KitFixture, ACallerLeavingWhileSetAsideEndsTheStationsWaitAtOnce) {
    KitPty caller;
    KitPty station_line;
    fake.environment.set("BRELON_COM1", caller.path);
    fake.environment.set("BRELON_COM2", station_line.path);
    SerialKit kit = make_kit();
    PortSettings settings = com1(9600);
    kit.serial_open(settings, PortRole::caller);
    kit.serial_set_caller_aside();
    PortSettings station_settings = com2();
    kit.serial_open(station_settings, PortRole::station);
    // Left unread on purpose: a wait that also woke for input on the caller's line would return at
    // once.
    caller.write("keys");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(kit.serial_wait_data(300, -1)) << "the caller's keys are not the station's";
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms) << "nor do they wake the wait";
    std::thread hang_up([&] {
        // Some time into the wait; how long does not matter.
        std::this_thread::sleep_for(100ms);
        // Closing the last master descriptor hangs up the slave, which the kit sees as the caller
        // leaving.
        caller.master.reset();
    });
    const auto waited_from = std::chrono::steady_clock::now();
    // The caller's leaving is reported as an end request and not as a carrier loss, because the
    // line being waited on is the station's.
    EXPECT_THROW(kit.serial_wait_data(60000, -1), platform::EndRequested);
    hang_up.join();
    // Half of the 60 seconds asked for: loose enough for a slow machine, yet out of reach for a
    // wait that slept to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - waited_from, 30s) << "not the wait's whole length";
    EXPECT_TRUE(kit.caller_left_aside());
    EXPECT_THROW(kit.serial_send_text("ATRD\r\n"), platform::EndRequested)
        << "nor is the station sent more";
    // Lets go of the line without making it the open port again, unlike taking it back.
    kit.serial_drop_caller_aside();
    EXPECT_FALSE(kit.caller_aside());
}

// Makes the kernel refuse every rate set through termios2, as a driver without arbitrary rates
// does; every other call goes through.
int refusing_ioctl(int fd, unsigned long request, void* argument) {
    // Compares the request's type letter and number and leaves out the direction and size that are
    // also coded into it.
    const bool sets_termios2 = _IOC_TYPE(request) == 'T' && _IOC_NR(request) == 0x2B;  // TCSETS2
    if (sets_termios2) {
        errno = EINVAL;
        return -1;
    }
    // Reading the rates still works, so the kit can find out the rate at which the line really
    // runs.
    return platform::real_system_calls().ioctl(fd, request, argument);
}

TEST_F(KitFixture, ARefusedRateTellsTheOperatorWhichRateTheLineRunsAt) {
    KitPty pty;
    termios t = pty.slave_modes();
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    // Gives the line a known rate beforehand: the refused change leaves it at 9600, the figure
    // that the notice has to name.
    ASSERT_EQ(::tcsetattr(pty.slave.get(), TCSANOW, &t), 0);
    fake.environment.set("BRELON_COM2", pty.path);
    const std::string notice = " Station port COM2: " + pty.path +
                               " (BRELON_COM2) refused the rate of 31250 bps; the line runs at "
                               "9600 bps.";
    {
        platform::SystemCalls calls = platform::real_system_calls();
        calls.ioctl = refusing_ioctl;
        // Stays in force to the end of the block. The kit is declared after it and so destroyed
        // before it, which means that its closing still goes through the replaced calls.
        platform::SystemCallsReplaced refusing(calls);
        SerialKit kit = make_kit();
        // A rate without a termios constant, so setting it takes the very call that is refused.
        PortSettings settings = com1(31250);
        settings.port = 2;
        kit.serial_open(settings, PortRole::station);
        ASSERT_TRUE(kit.port_open()) << "the line still works, at its own rate";
        EXPECT_EQ(fake.console.text(), "\n" + notice + "\n") << "shown at once";

        settings = com1(31250);
        // 2F8h is the base address of COM2, so the same variable is used and the notice says COM2.
        settings.port = 0x2F8;
        const station::PortOpening opening = kit.serial_open(settings, PortRole::caller);
        // The text is the same as before, so the caller's opening has added nothing to the
        // console; its notice is in the returned value.
        EXPECT_EQ(fake.console.text(), "\n" + notice + "\n") << "handed back, not shown";
        EXPECT_EQ(opening.result, station::OpeningResult::opened);
        EXPECT_EQ(opening.notice,
                  " Door port COM2: " + pty.path +
                      " (BRELON_COM2) refused the rate of 31250 bps; the line runs at 9600 bps.");
    }
    // A device that takes the rate (a pty does) makes no notice.
    SerialKit kit = make_kit();
    // The replacement has ended with the block above, so this opening uses the real calls again.
    PortSettings settings = com1(31250);
    settings.port = 2;
    EXPECT_EQ(kit.serial_open(settings, PortRole::caller).notice, "");
    EXPECT_EQ(platform::read_line_rates(pty.slave.get())->output, 31250u);
}

TEST_F(KitFixture, BytesGoBothWays) {
    KitPty pty;
    fake.environment.set("BRELON_COM1", pty.path);
    SerialKit kit = make_kit();
    PortSettings settings = com1();
    kit.serial_open(settings, PortRole::station);
    EXPECT_EQ(kit.serial_data_waiting(), 0);
    EXPECT_EQ(kit.serial_send_byte('A'), 1);
    // The length is given because the text holds a zero byte, at which a string made from the bare
    // literal would end.
    kit.serial_send_text(std::string("T\x00\xff\r\n", 5));
    EXPECT_EQ(pty.read(6), std::string("AT\x00\xff\r\n", 6));
    pty.write(std::string("12:00\x00\xfe\r", 8));
    EXPECT_EQ(receive(kit, 8), std::string("12:00\x00\xfe\r", 8));
    EXPECT_EQ(kit.serial_data_waiting(), 0);
    // A zero byte is also legal data, as the one received above, so a caller has to ask whether
    // data waits before it trusts a 0.
    EXPECT_EQ(kit.serial_read_byte(), 0) << "nothing waiting reads as 0";
    EXPECT_GE(kit.receive_descriptor(), 0);
}

TEST_F(KitFixture, AClosedMasterIsCarrierLossInWatchModeTwoOnly) {
    struct Case {
        int16_t watch;
        bool armed;
        bool throws;
        int send_result;
    };
    // The exception needs both watch mode 2 and an armed handler. Without the handler, mode 2
    // still makes a send return 0; in mode 0 a send on the lost line counts as done and returns 1.
    const Case cases[] = {{2, true, true, 0}, {2, false, false, 0}, {0, true, false, 1}};
    // Each case's pty is held (its slave open) to the end: the opener refuses a pty's own path
    // once its line went away, and a freed number would come back as the next case's pty.
    std::list<KitPty> ptys;
    for (const Case& c : cases) {
        // A list keeps its elements in place as it grows, so this reference stays good.
        KitPty& pty = ptys.emplace_back();
        fake.environment.set("BRELON_COM1", pty.path);
        SerialKit kit = make_kit();
        PortSettings settings = com1();
        kit.serial_open(settings, PortRole::caller);
        EXPECT_EQ(kit.carrier_watch(), 2) << "opening sets watch mode 2";
        kit.serial_set_carrier_watch(c.watch);
        if (c.armed) {
            kit.arm_carrier_handler();
        }
        // The line works the same in all three cases until the other side goes away.
        EXPECT_EQ(kit.serial_data_waiting(), 0);
        EXPECT_EQ(kit.serial_send_byte('x'), 1);
        // Dropping the master is the loss of carrier.
        pty.master.reset();
        if (c.throws) {
            EXPECT_THROW(kit.serial_data_waiting(), station::CarrierLost);
            EXPECT_THROW(kit.serial_send_text("more"), station::CarrierLost);
        } else {
            EXPECT_EQ(kit.serial_data_waiting(), 0) << "watch " << c.watch;
            EXPECT_NO_THROW(kit.serial_send_text("more"));
        }
        EXPECT_EQ(kit.serial_send_byte('x'), c.send_result) << "watch " << c.watch;
        // The line is dead now, not busy: a wait for data sleeps its whole time.
        kit.serial_set_carrier_watch(0);
        kit.serial_data_waiting();
        // The 50 ms are measured on the fake clock. A wait that came back at once because of the
        // hang-up would show less, and a caller looping on it would spin.
        FakeClockCalls fake_clock;
        const int64_t started_ms = fake_clock.now_ms();
        EXPECT_FALSE(kit.serial_wait_data(50, -1));
        EXPECT_GE(fake_clock.now_ms() - started_ms, 50);
    }
}

// Sends XOFF or XON from the other side and waits until the line has taken it: a byte sent after
// it has arrived, so the control before it was seen.
void send_flow_control(const KitPty& pty, char control) {
    // With XON/XOFF on, the terminal takes the control byte out of the input, so the \x01 is the
    // first byte to come through. The kit must not read meanwhile, or it could take that byte
    // away.
    const char bytes[] = {control, '\x01'};
    pty.write(std::string_view(bytes, 2));
    pollfd p{pty.slave.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char sentinel = 0;
    ASSERT_EQ(::read(pty.slave.get(), &sentinel, 1), 1);
}

// Closes `holder` once a second program waits in the queue; `closing` is set just before.
std::thread close_when_waited_for(SerialKit& holder, const TempDir& lock_dir,
                                  std::atomic<bool>& closing) {
    return std::thread([&holder, &lock_dir, &closing] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Two tickets are the holder's and the waiting program's. The ten-second limit lets the
        // test fail instead of hang if the second never queues.
        while (tickets_in(lock_dir) < 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        // Set before the close: if the second opening returns and finds this still false, it did
        // not wait for the holder. The returned thread must be joined while all three references
        // are alive.
        closing = true;
        holder.serial_close();
    });
}

TEST_F(KitFixture, ASendHeldByFlowControlGivesUp) {
    KitPty pty;
    fake.environment.set("BRELON_COM1", pty.path);
    station::KitTimings timings;
    timings.send_hold_ms = 300;
    SerialKit kit = make_kit(timings);
    // Handshake 1 turns on XON/XOFF; without it the XOFF below would be an ordinary byte and hold
    // nothing.
    PortSettings settings = com1(9600, 1);
    kit.serial_open(settings, PortRole::caller);
    send_flow_control(pty, '\x13');  // XOFF from the other side stops the line

    kit.serial_set_carrier_watch(0);
    {
        // Real time does not count here, just the time the kit waits, so the upper bound holds on
        // a slow machine too: a 300 ms hold has to end between 300 and 600.
        FakeClockCalls fake_clock(RealTime::stands_still);
        const int64_t started_ms = fake_clock.now_ms();
        // A held send gives 0 even in watch mode 0, while a send on a line that went away gives 1
        // there.
        EXPECT_EQ(kit.serial_send_byte('x'), 0);
        EXPECT_GE(fake_clock.now_ms() - started_ms, timings.send_hold_ms);
        EXPECT_LT(fake_clock.now_ms() - started_ms, 2 * timings.send_hold_ms);

        kit.serial_set_carrier_watch(2);
        kit.arm_carrier_handler();
        EXPECT_THROW(kit.serial_send_text("held"), station::CarrierLost)
            << "held past the bound is a carrier loss in watch mode 2";
    }

    kit.serial_open(settings, PortRole::caller);  // the line counted as lost: taken up afresh
    // The reopening alone does not release the output. The XON has to come from the other side.
    send_flow_control(pty, '\x11');               // XON lets it go again
    EXPECT_EQ(kit.serial_send_byte('y'), 1);
    EXPECT_EQ(pty.read(1), "y");
}

TEST_F(KitFixture, ASignalEndsAHeldSendAtOnce) {
    KitPty pty;
    fake.environment.set("BRELON_COM1", pty.path);
    // The request comes from another thread and has to reach a send that is already waiting, so
    // the kit is built here with this end request and not by make_kit.
    PipeEndRequest end_request;
    SerialKit kit(fake.console, fake.environment, opener, clock, end_request, {});
    PortSettings settings = com1(9600, 1);
    kit.serial_open(settings, PortRole::caller);
    send_flow_control(pty, '\x13');  // held by XOFF, with the default hold of a minute
    kit.serial_set_carrier_watch(2);
    kit.arm_carrier_handler();

    std::thread signal([&] {
        std::this_thread::sleep_for(200ms);
        end_request.request();
    });
    auto started = std::chrono::steady_clock::now();
    // The handler is armed and the line is held, yet the request wins: the exception is the end
    // request and not a carrier loss.
    EXPECT_THROW(kit.serial_send_text("held"), platform::EndRequested);
    signal.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    started = std::chrono::steady_clock::now();
    EXPECT_THROW(kit.serial_send_byte('x'), platform::EndRequested)
        << "after the request no send holds: an ending must not wait a minute";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(KitFixture, TheStationDeviceIsLockedWhileOpen) {
    KitPty pty;
    fake.environment.set("BRELON_COM1", pty.path);
    station::KitTimings timings;
    // Far longer than the closer thread needs, so the wait should end by the first kit's close and
    // not by this bound.
    timings.lock_wait_ms = 5000;
    SerialKit first = make_kit(timings);
    SerialKit second = make_kit(timings);
    PortSettings settings = com1();
    first.serial_open(settings, PortRole::station);
    ASSERT_TRUE(first.port_open());

    std::atomic<bool> closing = false;
    // The close has to come from another thread, because the second opening below blocks this one.
    std::thread closer = close_when_waited_for(first, lock_dir, closing);
    PortSettings again = com1();
    second.serial_open(again, PortRole::station);
    EXPECT_TRUE(closing) << "the second open waited";
    closer.join();
    // A dead line would swallow this silently, so the bytes on the pty are the proof that the port
    // was really opened.
    second.serial_send_text("ATRD\r\n");
    EXPECT_EQ(pty.read(6), "ATRD\r\n") << "and then got the port";

    // A holder that stays past the bound: the port cannot be opened and the operator hears why.
    timings.lock_wait_ms = 200;
    SerialKit third = make_kit(timings);
    PortSettings third_settings = com1();
    {
        // Lets the 200 ms run out on the fake clock, without a real wait.
        FakeClockCalls fake_clock;
        third.serial_open(third_settings, PortRole::station);
    }
    EXPECT_NE(fake.console.text().find("held by another program"), std::string::npos)
        << fake.console.text();

    // The caller's line is not locked: the BBS holds it too.
    SerialKit door = make_kit(timings);
    PortSettings caller = com1();
    // Opens the same device while the second kit holds it as a station. Both roles use one pty
    // here, so the lock is the one thing that could have stopped it.
    door.serial_open(caller, PortRole::caller);
    door.serial_send_text("hi");
    EXPECT_EQ(pty.read(2), "hi");
}

TEST_F(KitFixture, TheEndRequestCutsTheLockWaitShort) {
    KitPty pty;
    fake.environment.set("BRELON_COM1", pty.path);
    SerialKit first = make_kit();
    PortSettings settings = com1();
    first.serial_open(settings, PortRole::station);
    SerialKit second = make_kit();
    // Made before the opening starts, so the wait for the first kit has to notice a request that
    // is already there.
    fake.end_request.request();
    // On the fake clock a wait that ignored the request would run out as a busy line.
    FakeClockCalls fake_clock;
    // The first kit does not close, so nothing but the request can end this wait with an
    // exception.
    EXPECT_THROW(second.serial_open(settings, PortRole::station), platform::EndRequested);
}

// A loopback listener playing a serial server.
struct Listener {
    Listener() {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Zeroed, so the port is 0 and the kernel picks a free one. getsockname then tells which,
        // for the tests to put into the endpoint.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd.get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Blocks until a connection is there. The kernel completes connections into the listen queue
    // by itself, so a test can let serial_open finish first and accept afterwards on the same
    // thread.
    platform::Descriptor accept() const {
        return platform::Descriptor(::accept(fd.get(), nullptr, nullptr));
    }
    platform::Descriptor fd;
    int port = 0;
};

TEST_F(KitFixture, ATcpEndpointCarriesBytesAndThePeerClosingIsCarrierLoss) {
    Listener listener;
    fake.environment.set("BRELON_COM2", "tcp:127.0.0.1:" + std::to_string(listener.port));
    SerialKit kit = make_kit();
    PortSettings settings = com1();
    settings.port = 2;
    kit.serial_open(settings, PortRole::caller);
    ASSERT_TRUE(kit.port_open());
    platform::Descriptor peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    // Without the handler the lost connection at the end would not be thrown.
    kit.arm_carrier_handler();

    kit.serial_send_text("ATRT\r\n");
    char buffer[16] = {};
    ASSERT_EQ(::read(peer.get(), buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "ATRT\r\n");
    ASSERT_EQ(::write(peer.get(), "13:45\r", 6), 6);
    EXPECT_EQ(receive(kit, 6), "13:45\r");

    // Data and close are both on their way before the kit reads. The close must not overtake the
    // four bytes.
    ASSERT_EQ(::write(peer.get(), "last", 4), 4);
    peer.reset();
    EXPECT_EQ(receive(kit, 4), "last") << "what came before the close is still read";
    EXPECT_THROW(receive(kit, 1), station::CarrierLost);
}

TEST_F(KitFixture, ATcpStationIsHeldByItsAddressWhateverNameReachesIt) {
    Listener listener;
    const std::string port = std::to_string(listener.port);
    fake.environment.set("BRELON_COM1", "tcp:127.0.0.1:" + port);
    SerialKit first = make_kit();
    PortSettings settings = com1();
    first.serial_open(settings, PortRole::station);
    // Taken off the queue now, so that the next accept gives the second kit's connection.
    platform::Descriptor first_peer = listener.accept();

    FakePlatform local;
    // A different spelling of the same place. Were the lock named after the endpoint's text, the
    // two kits would not meet in the queue and both would talk to the station.
    local.environment.set("BRELON_COM1", "tcp:localhost:" + port);
    // Uses the same opener, and with it the same lock directory, but has a console of its own for
    // its notices.
    SerialKit second(local.console, local.environment, opener, clock, local.end_request);
    std::atomic<bool> closing = false;
    std::thread closer = close_when_waited_for(first, lock_dir, closing);
    PortSettings again = com1();
    second.serial_open(again, PortRole::station);
    EXPECT_TRUE(closing) << "localhost is 127.0.0.1";
    closer.join();
    platform::Descriptor second_peer = listener.accept();
    second.serial_send_text("ATRD\r\n");
    char buffer[8] = {};
    ASSERT_EQ(::read(second_peer.get(), buffer, 6), 6) << local.console.text();
    EXPECT_EQ(std::string(buffer, 6), "ATRD\r\n");
}

TEST_F(KitFixture, WithoutAUsableLockDirectoryTheStationIsNotOpenedAndTheOperatorIsTold) {
    KitPty pty;
    Listener listener;
    const std::string missing = (lock_dir.path() / "missing").string();
    // The directory is never created, so no ticket can be placed in it.
    platform::SystemEndpointOpener no_queue(missing);
    // A device and a TCP address go through different openings, and both have to stop at the lock.
    for (const std::string& endpoint :
         {pty.path, "tcp:127.0.0.1:" + std::to_string(listener.port)}) {
        FakePlatform local;
        local.environment.set("BRELON_COM1", endpoint);
        SerialKit kit(local.console, local.environment, no_queue, clock, local.end_request);
        PortSettings settings = com1();
        EXPECT_EQ(kit.serial_open(settings, PortRole::station).result,
                  station::OpeningResult::line_dead);
        EXPECT_EQ(local.console.text(),
                  "\n Station port COM1: cannot open " + endpoint +
                      " (BRELON_COM1): lock directory " + missing +
                      ": No such file or directory (the station's users must be in the group "
                      "brelon).\n")
            << endpoint;
        kit.serial_send_text("ATRT\r\n");
    }
    // Both sends went to dead lines at once: had either line been opened, they would be there.
    pollfd lines[] = {{pty.master.get(), POLLIN, 0}, {listener.fd.get(), POLLIN, 0}};
    EXPECT_EQ(::poll(lines, 2, 0), 0) << "nothing reached the device, no connection was made";
}

TEST_F(KitFixture, TheOperatorIsToldOnceThatEveryLocalUserMayWriteTheLockDirectory) {
    KitPty pty;
    fake.environment.set("BRELON_COM1", pty.path);
    const std::string notice = " Station port COM1: lock directory " + lock_dir.path().string() +
                               " is open to all local users, any of whom can hold up the "
                               "station's queue; /run/lock/brelon lets in the group brelon only.";
    // Replaces the directory's own mode with one that lets everybody write, with the sticky bit as
    // on /tmp.
    std::filesystem::permissions(lock_dir.path(), std::filesystem::perms(01777));
    SerialKit kit = make_kit();
    PortSettings settings = com1();
    // The same kit opens twice, and the console text after the loop holds the notice once.
    for (int opening = 0; opening < 2; ++opening) {
        EXPECT_EQ(kit.serial_open(settings, PortRole::station).result,
                  station::OpeningResult::opened);
        kit.serial_send_text("ATRT\r\n");
        EXPECT_EQ(pty.read(6), "ATRT\r\n") << "the queue still serves";
        kit.serial_close();
    }
    EXPECT_EQ(fake.console.text(), "\n" + notice + "\n");
}

TEST_F(KitFixture, LinesThatCannotBeOpenedAreDeadAndTheOperatorIsTold) {
    struct Case {
        const char* endpoint;  // nullptr: the variable is not set
        const char* notice;
    };
    // One case for each way to fail: no variable, no such path, a path that is no terminal, a
    // refused connection, and a malformed address. The refused one relies on nothing listening on
    // port 1 of the machine.
    const Case cases[] = {
        {nullptr, " Station port COM1 has no endpoint: set BRELON_COM1."},
        {"/nonexistent/tty",
         " Station port COM1: cannot open /nonexistent/tty (BRELON_COM1): No such file or "
         "directory."},
        {"/dev/null",
         " Station port COM1: cannot open /dev/null (BRELON_COM1): it is not a terminal "
         "device."},
        {"tcp:127.0.0.1:1",
         " Station port COM1: cannot open tcp:127.0.0.1:1 (BRELON_COM1): Connection refused."},
        {"tcp:nocolon",
         " Station port COM1: cannot open tcp:nocolon (BRELON_COM1): a TCP "
         "endpoint is tcp:HOST:PORT."},
    };
    for (const Case& c : cases) {
        // A console for each case, so that the text compared below is this case's notice alone.
        FakePlatform local;
        local.environment.set("BRELON_REPLY_WAIT_MS", "20");
        if (c.endpoint != nullptr) {
            local.environment.set("BRELON_COM1", c.endpoint);
        }
        SerialKit kit(local.console, local.environment, opener, clock, local.end_request);
        PortSettings settings = com1();
        EXPECT_EQ(kit.serial_open(settings, PortRole::station).result,
                  station::OpeningResult::line_dead);
        EXPECT_EQ(local.console.text(), std::string("\n") + c.notice + "\n");
        // A dead line: sends vanish, nothing arrives, there is no carrier.
        kit.serial_set_carrier_watch(0);
        // In watch mode 0 a send into the dead line counts as done, just as on a line that was
        // lost later.
        EXPECT_EQ(kit.serial_send_byte('x'), 1);
        EXPECT_EQ(kit.serial_data_waiting(), 0);
        kit.serial_set_carrier_watch(2);
        kit.arm_carrier_handler();
        // Sending a byte reports the missing carrier by its 0, while asking for data throws, now
        // that mode 2 and the handler are both on.
        EXPECT_EQ(kit.serial_send_byte('x'), 0);
        EXPECT_THROW(kit.serial_data_waiting(), station::CarrierLost);
    }
}

TEST_F(KitFixture, TheCallersNoticeComesBackWithTheOpening) {
    fake.environment.set("BRELON_IO_2A0", "/nonexistent/modem");
    SerialKit kit = make_kit();
    PortSettings settings = com1();
    // Not one of the four standard base addresses, so the notice names the port by its address and
    // the variable carries the hex digits.
    settings.port = 0x2A0;
    const station::PortOpening opening = kit.serial_open(settings, PortRole::caller);
    EXPECT_EQ(fake.console.text(), "") << "the door shows it when its screen allows";
    EXPECT_EQ(opening.result, station::OpeningResult::line_dead);
    EXPECT_EQ(opening.notice,
              " Door port at 2A0h: cannot open /nonexistent/modem (BRELON_IO_2A0): No such file "
              "or directory.");
}

TEST_F(KitFixture, TheFossilEmulationOpensOrRefuses) {
    KitPty pty;
    struct Case {
        const char* what;
        int16_t port;
        int32_t baud;
        const char* endpoint;
        bool refused;
    };
    // A fossil opening that fails is refused and leaves no port open, where a plain one would
    // leave a dead line. The last case is refused although BRELON_COM1 is set, because 1016 names
    // a variable just for a plain port.
    const Case cases[] = {
        {"listed rate", 1, 9600, "pty", false},
        {"rate 0 keeps the line", 1, 0, "pty", false},
        {"every listed rate", 1, 38400, "pty", false},
        {"57600 is not listed", 1, 57600, "pty", true},
        {"an endpoint that does not exist", 1, 9600, "/nonexistent/tty", true},
        {"no endpoint set", 3, 9600, nullptr, true},
        {"no driver port for a base address", 1016, 9600, "pty", true},
    };
    for (const Case& c : cases) {
        FakePlatform local;
        if (c.endpoint != nullptr) {
            // The word pty stands for the path of this test's pty, which is not known when the
            // table is written.
            local.environment.set("BRELON_COM1",
                                  std::string(c.endpoint) == "pty" ? pty.path : c.endpoint);
        }
        SerialKit kit(local.console, local.environment, opener, clock, local.end_request);
        PortSettings settings = com1(c.baud, 0, 1);
        settings.port = c.port;
        EXPECT_EQ(kit.serial_open(settings, PortRole::station).result,
                  c.refused ? station::OpeningResult::refused : station::OpeningResult::opened)
            << c.what;
        EXPECT_EQ(kit.port_open(), !c.refused) << c.what;
        if (c.refused) {
            EXPECT_FALSE(local.console.text().empty()) << c.what << ": the operator is told";
        }
    }
    // Goes through the list the kit itself publishes, so a rate added there without support in the
    // opening fails here.
    for (int32_t rate : station::fossil_rates) {
        FakePlatform local;
        local.environment.set("BRELON_COM1", pty.path);
        SerialKit kit(local.console, local.environment, opener, clock, local.end_request);
        PortSettings settings = com1(rate, 0, 1);
        EXPECT_EQ(kit.serial_open(settings, PortRole::station).result,
                  station::OpeningResult::opened)
            << rate;
    }
}

TEST_F(KitFixture, PortZeroOpensNothing) {
    SerialKit kit = make_kit();
    // Port 0 by default, which names no variable and asks for no port.
    PortSettings settings;
    kit.serial_open(settings, PortRole::caller);
    EXPECT_FALSE(kit.port_open());
    // Differs from a dead line, which gives 0 under carrier watch: local use without a port is not
    // a lost caller.
    EXPECT_EQ(kit.serial_send_byte('x'), 1) << "no port: nothing sent, and that is a success";
    EXPECT_NO_THROW(kit.serial_send_text("text"));
    EXPECT_EQ(kit.serial_data_waiting(), 0);
    // No descriptor to wait on; poll passes over an entry of -1.
    EXPECT_EQ(kit.receive_descriptor(), -1);
    EXPECT_EQ(fake.console.text(), "");
    // Available with no port open, and kept to one line.
    EXPECT_FALSE(kit.serial_identification().empty());
    EXPECT_EQ(kit.serial_identification().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace brelon::testing
