// The bridge's command line: what each option takes, the defaults, and every refusal with its
// reason.
#include "bridge/bridge_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelon::bridge {
namespace {

// The arguments start at the first option, with no program name before them. A refusal comes back
// in the result's action and error, which is why the tests print error when a run was expected.
BridgeOptions parsed(const std::vector<const char*>& arguments) {
    return parse_bridge_options(arguments);
}

// Gives each option a value other than its default, so an option that is read but not stored shows
// up.
TEST(BridgeOptions, EveryOptionIsTaken) {
    // "-12.5" starts with a dash and must still be taken as the value of --altitude, not as an
    // option.
    const BridgeOptions o = parsed(
        {"--database", "/var/lib/brelon/b.sqlite", "--listen", "3333", "--pty", "--altitude",
         "-12.5", "--sensor", "outdoor=Bresser-5in1/42", "--sensor", "indoor=Acurite-986",
         "--stale", "30", "--keep-days", "2", "--publish", "mqtt://broker/weather/brelon", "-"});
    ASSERT_EQ(o.action, BridgeOptions::Action::run) << o.error;
    EXPECT_EQ(o.database, "/var/lib/brelon/b.sqlite");
    // ASSERT, since the next lines look inside the optional; EXPECT would go on and read an empty
    // one.
    ASSERT_TRUE(o.listen);
    // A port alone listens on loopback only; another address has to be written out.
    EXPECT_EQ(o.listen->address, "127.0.0.1");
    EXPECT_EQ(o.listen->port, 3333);
    EXPECT_TRUE(o.pty);
    EXPECT_DOUBLE_EQ(o.altitude_m, -12.5);
    // --sensor may be repeated, and its entries keep the order of the command line.
    ASSERT_EQ(o.sensors.size(), 2u);
    EXPECT_EQ(o.sensors[0].role, Role::outdoor);
    EXPECT_EQ(o.sensors[0].sensor, "Bresser-5in1/42");
    EXPECT_EQ(o.sensors[1].role, Role::indoor);
    EXPECT_EQ(o.sensors[1].sensor, "Acurite-986");
    EXPECT_EQ(o.stale_minutes, 30);
    EXPECT_EQ(o.keep_days, 2);
    EXPECT_EQ(o.publish, "mqtt://broker/weather/brelon");
    EXPECT_TRUE(std::holds_alternative<StandardInputName>(o.source));
}

// The command line is the shortest that runs: a database, one way to be reached and a source.
// Changing a default in the parser means changing it here.
TEST(BridgeOptions, TheDefaults) {
    const BridgeOptions o = parsed({"--database", "b.sqlite", "--pty", "-"});
    ASSERT_EQ(o.action, BridgeOptions::Action::run) << o.error;
    EXPECT_FALSE(o.listen);
    EXPECT_EQ(o.altitude_m, 0);
    EXPECT_TRUE(o.sensors.empty());
    EXPECT_EQ(o.stale_minutes, 15);
    EXPECT_EQ(o.keep_days, 400);
    EXPECT_FALSE(o.publish);
}

// Covers both ends of the port range, 0 and 65535, with the values just outside it. Host names are
// refused, and an IPv6 address needs brackets, because in "::1:3333" nothing tells the port from
// the address.
TEST(BridgeOptions, ListenAddressesTable) {
    struct Case {
        const char* value;
        std::string address;  // empty: refused
        // Not looked at in the refused rows.
        int port;
    };
    const std::vector<Case> cases = {
        {"0", "127.0.0.1", 0},
        {"65535", "127.0.0.1", 65535},
        {"0.0.0.0:3333", "0.0.0.0", 3333},
        {"[::1]:3333", "::1", 3333},
        {"[::]:0", "::", 0},
        {"65536", "", 0},
        {"-1", "", 0},
        {"localhost:3333", "", 0},
        {"::1:3333", "", 0},
        {"[::1]", "", 0},
        {"127.0.0.1:", "", 0},
        {"", "", 0},
        {"3333x", "", 0},
    };
    for (const Case& c : cases) {
        const BridgeOptions o = parsed({"--database", "b", "--listen", c.value, "-"});
        if (c.address.empty()) {
            EXPECT_EQ(o.action, BridgeOptions::Action::refuse) << c.value;
            // The message must quote the value as it was given, so that the user sees which one
            // was wrong: "--listen: '65536' is not".
            EXPECT_NE(o.error.find("--listen: '" + std::string(c.value) + "' is not"),
                      std::string::npos)
                << c.value;
        } else {
            // ASSERT, because a refused row has no listen value to look into. It also ends the
            // test at that row.
            ASSERT_EQ(o.action, BridgeOptions::Action::run) << c.value << ": " << o.error;
            EXPECT_EQ(o.listen->address, c.address) << c.value;
            EXPECT_EQ(o.listen->port, c.port) << c.value;
        }
    }
}

TEST(BridgeOptions, SourcesTable) {
    // Supplies the other options that are needed, so a refusal can only be about the source.
    const auto source_of = [](const char* text) {
        return parsed({"--database", "b", "--pty", text});
    };
    // The command is kept as separate words, ready to be run without a shell.
    const BridgeOptions program = source_of("exec:rtl_433 -F json -M time:unix");
    ASSERT_TRUE(std::holds_alternative<CommandName>(program.source)) << program.error;
    EXPECT_EQ(std::get<CommandName>(program.source).words,
              (std::vector<std::string>{"rtl_433", "-F", "json", "-M", "time:unix"}));

    struct Case {
        const char* text;
        std::string host;
        int port;
        std::string topic;
    };
    // The first row has no port and gets 1883. The third shows that the brackets are taken off the
    // host, and the last two that wildcards stay in the topic as written.
    for (const Case& c : std::vector<Case>{
             {"mqtt://broker/weather/loop", "broker", 1883, "weather/loop"},
             {"mqtt://192.0.2.7:1884/rtl_433/+/events", "192.0.2.7", 1884, "rtl_433/+/events"},
             {"mqtt://[2001:db8::7]:1885/weather/#", "2001:db8::7", 1885, "weather/#"},
         }) {
        const BridgeOptions o = source_of(c.text);
        ASSERT_TRUE(std::holds_alternative<MqttTopic>(o.source)) << c.text << ": " << o.error;
        const MqttTopic& mqtt = std::get<MqttTopic>(o.source);
        EXPECT_EQ(mqtt.host, c.host) << c.text;
        EXPECT_EQ(mqtt.port, c.port) << c.text;
        EXPECT_EQ(mqtt.topic, c.topic) << c.text;
    }
    // Each name fails in its own way, among them no command, no topic, no host, port 0, a port
    // that is no number, an open bracket and a scheme that is not taken. A bare file or program
    // name is not guessed at either.
    for (const char* refused :
         {"exec:", "mqtt://broker", "mqtt://broker/", "mqtt:///topic", "mqtt://broker:0/t",
          "mqtt://broker:x/t", "mqtt://[::1/t", "mqtts://broker/t", "rtl_433", "file.json"}) {
        const BridgeOptions o = source_of(refused);
        EXPECT_EQ(o.action, BridgeOptions::Action::refuse) << refused;
        // The error must start with SOURCE, the name the usage text gives this argument.
        EXPECT_TRUE(o.error.starts_with("SOURCE: ")) << refused << ": " << o.error;
    }
}

// Apart from the argument under test, a row is a command line that would run, so the refusal can
// have no other cause.
TEST(BridgeOptions, RefusalsTable) {
    struct Case {
        std::vector<const char*> arguments;
        std::string reason;  // a part of the error
    };
    // Limits are tried just outside the range: --stale takes 1 to 1440, so 0 and 1441 are refused.
    // "5m" and "12 m" show that a number with something after it is not cut down to its digits,
    // and "nan" that a word some number parsers accept is refused.
    const std::vector<Case> cases = {
        {{"--pty", "-"}, "--database FILE is needed"},
        {{"--database", "b", "-"}, "--listen or --pty is needed"},
        {{"--database", "b", "--pty"}, "SOURCE is needed"},
        {{"--database", "b", "--pty", "-", "-"}, "'-': unexpected argument (one SOURCE only)"},
        {{"--database", "b", "--pty", "--frobnicate", "-"}, "--frobnicate: unknown option"},
        {{"--database", "b", "--database", "c", "--pty", "-"}, "--database: given twice"},
        {{"--database", "b", "--pty", "-", "--stale"}, "--stale: needs a value"},
        {{"--database", "", "--pty", "-"}, "--database: needs a value that is not empty"},
        {{"--database", "b", "--pty", "--stale", "0", "-"}, "--stale: '0' is not from 1 to 1440"},
        {{"--database", "b", "--pty", "--stale", "1441", "-"}, "--stale: '1441' is not from"},
        {{"--database", "b", "--pty", "--stale", "5m", "-"}, "--stale: '5m' is not a number"},
        {{"--database", "b", "--pty", "--keep-days", "0", "-"},
         "--keep-days: '0' is not from 1 to 36500"},
        {{"--database", "b", "--pty", "--altitude", "9001", "-"}, "--altitude: '9001' is not"},
        {{"--database", "b", "--pty", "--altitude", "nan", "-"}, "--altitude: 'nan' is not"},
        {{"--database", "b", "--pty", "--altitude", "12 m", "-"}, "--altitude: '12 m' is not"},
        {{"--database", "b", "--pty", "--publish", "", "-"}, "--publish: "},
        {{"--database", "b", "--pty", "--publish", "mqtts://h/t", "-"}, "--publish: "},
        {{"--database", "b", "--pty", "--sensor", "attic=M/1", "-"}, "--sensor: "},
        {{"--database", "b", "--pty", "--sensor", "outdoor", "-"}, "--sensor: "},
        {{"--database", "b", "--pty", "--listen", "host:1", "-"}, "--listen: 'host:1' is not"},
        // After "--" an option's name is SOURCE, and SOURCE refuses it.
        {{"--database", "b", "--pty", "--", "--listen"}, "SOURCE: "},
    };
    for (const Case& c : cases) {
        const BridgeOptions o = parsed(c.arguments);
        EXPECT_EQ(o.action, BridgeOptions::Action::refuse) << c.reason;
        // Looks for a part of the error only. Rows that give just "--publish: " or "--sensor: "
        // check which option is blamed and leave the wording free.
        EXPECT_NE(o.error.find(c.reason), std::string::npos) << c.reason << " / " << o.error;
    }
}

// After "--", "-" still means standard input, while "--help" loses its meaning as an option and is
// refused as a source.
TEST(BridgeOptions, DoubleDashEndsTheOptions) {
    const BridgeOptions o = parsed({"--database", "b", "--pty", "--", "-"});
    EXPECT_EQ(o.action, BridgeOptions::Action::run) << o.error;
    EXPECT_EQ(parsed({"--database", "b", "--pty", "--", "--help"}).action,
              BridgeOptions::Action::refuse);
}

// Help is shown although SOURCE and a way to be reached are missing, and the version although an
// unknown option comes before it. The parser must therefore not settle on a refusal before it has
// looked for these options.
TEST(BridgeOptions, HelpAndVersionWinWherever) {
    EXPECT_EQ(parsed({"--database", "b", "--help"}).action, BridgeOptions::Action::show_help);
    EXPECT_EQ(parsed({"-h"}).action, BridgeOptions::Action::show_help);
    EXPECT_EQ(parsed({"--bogus", "--version"}).action, BridgeOptions::Action::show_version);
    // Checks the major version only, so a new minor version needs no change here.
    EXPECT_TRUE(bridge_version_line().starts_with("station-bridge 1."));
    const std::string_view usage = bridge_usage();
    // An option added to the parser should be added to this list too, or its absence from the
    // usage text goes unnoticed.
    for (const char* option : {"--database", "--listen", "--pty", "--altitude", "--sensor",
                               "--stale", "--keep-days", "--publish", "SOURCE"}) {
        EXPECT_NE(usage.find(option), std::string_view::npos) << option;
    }
}

}  // namespace
}  // namespace brelon::bridge
