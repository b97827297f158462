// The Debian packages as a sysop installs them: the programs unpacked from brelon,
// brelon-station-sim and brelon-station-bridge into BRELON_PACKAGE_ROOT (the test command's
// package step sets it) run a local door session and a quilmar run with the packaged sample
// configuration, and the door's report from the bridge run as its service's settings say.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "reset/reset_utility.h"
#include "support/station_sim_run.h"

namespace brelon::testing {
namespace {

class InstalledPackages : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* root = std::getenv("BRELON_PACKAGE_ROOT");
        if (root == nullptr || *root == '\0') {
            GTEST_SKIP() << "BRELON_PACKAGE_ROOT is not set: tools/run_tests.sh unpacks the "
                            "packages and sets it";
        }
        root_ = root;
        sim_ = std::make_unique<ProgramRun>(
            RunOptions{(root_ / "usr/bin/station-sim").string(), {}, node_.path(), {}});
        ASSERT_TRUE(sim_->wait_for("\n", 5s)) << "station-sim printed no pty: " << sim_->output();
        station_ = sim_->output().substr(0, sim_->output().find_first_of("\r\n"));
    }

    // A packaged sample, copied into the node's directory.
    void copy_sample(const std::string& name) {
        std::ifstream in(root_ / "usr/share/doc/brelon/examples" / name, std::ios::binary);
        ASSERT_TRUE(in) << name << " is not in the package's examples";
        std::ostringstream text;
        text << in.rdbuf();
        node_.write(name, text.str());
    }

    std::string packaged_text(const std::filesystem::path& path) const {
        std::ifstream in(root_ / path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::unique_ptr<ProgramRun> start(const std::string& program) {
        return std::make_unique<ProgramRun>(RunOptions{
            (root_ / "usr/bin" / program).string(),
            {},
            node_.path(),
            {{"BRELON_COM2", station_}, {"BRELON_REPLY_WAIT_MS", "50"}, {"BRELON_LOG", "none"}}});
    }

    std::filesystem::path root_;
    TempDir node_;
    std::unique_ptr<ProgramRun> sim_;
    std::string station_;  // the sample configurations put the station on COM2
};

TEST_F(InstalledPackages, TheDoorGreetsQueriesAndShowsTheReport) {
    copy_sample("BRELON.CFG");
    node_.write("DOOR.SYS", local_door_sys());
    auto door = start("brelon");
    ASSERT_TRUE(door->wait_for("Welcome, Sara")) << door->output();
    ASSERT_TRUE(finish_door_session(*door)) << door->output();
    EXPECT_EQ(door->wait_exit(), 0);
    EXPECT_NE(door->output().find("07/14/95"), std::string::npos) << "the station's date";
}

TEST_F(InstalledPackages, QuilmarSendsTheSampleCommands) {
    copy_sample("QUILMAR.CFG");
    auto quilmar = start("quilmar");
    EXPECT_TRUE(quilmar->wait_for(reset::closing_text)) << quilmar->output();
    EXPECT_EQ(quilmar->wait_exit(), 0) << quilmar->output();
}

// The first non-empty value the commented settings file shows for `name` (#NAME="VALUE").
std::string commented_setting(const std::string& file, const std::string& name) {
    std::istringstream lines(file);
    const std::string start = "#" + name + "=";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(start)) {
            continue;
        }
        std::string value = line.substr(start.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

// Words at spaces, as systemd splits $OPTIONS; the service's directory made the test's.
std::vector<std::string> option_words(const std::string& options,
                                      const std::filesystem::path& state_dir) {
    std::vector<std::string> words;
    std::istringstream split(options);
    for (std::string word; split >> word;) {
        if (const auto at = word.find("/var/lib/brelon"); at != std::string::npos) {
            word.replace(at, std::string("/var/lib/brelon").size(), state_dir.string());
        }
        words.push_back(word);
    }
    return words;
}

// A Bresser 5-in-1 transmission of sensor 118, as rtl_433 -y takes it: 11.2 C, 78 %, wind
// 2.8 m/s gusting 4.2 from 225 degrees, 12.4 mm of rain.
constexpr const char* outdoor_transmission =
    "{256}aaaaaa2dd4e7897fd55fd7efedfe87dbfeff1876802aa0281012017824010000";

TEST_F(InstalledPackages, TheDoorShowsTheReadingsTheBridgeServiceTakes) {
    if (::access("/usr/bin/rtl_433", X_OK) != 0) {
        GTEST_SKIP() << "rtl_433 is not installed (Debian package rtl-433)";
    }
    const std::string settings = packaged_text("etc/default/brelon-station-bridge");
    const std::string options = commented_setting(settings, "OPTIONS");
    const std::string source = commented_setting(settings, "SOURCE");
    ASSERT_NE(options.find("--sensor outdoor=Bresser-5in1/118"), std::string::npos) << settings;
    ASSERT_EQ(source, "exec:rtl_433 -F json -M time:unix") << settings;

    // The service's command line with the settings file's example options, listening on a free
    // port; rtl_433 decodes the transmission in place of a dongle (and again each time the
    // bridge starts it again).
    TempDir state;
    std::vector<std::string> arguments = {
        "--database", (state.path() / "station-bridge.sqlite").string(), "--listen", "127.0.0.1:0"};
    for (std::string& word : option_words(options, state.path())) {
        arguments.push_back(std::move(word));
    }
    arguments.push_back(source + " -y " + outdoor_transmission);
    ProgramRun bridge(RunOptions{(root_ / "usr/bin/station-bridge").string(),
                                 arguments,
                                 state.path(),
                                 {{"BRELON_LOG", "stderr"}}});
    ASSERT_TRUE(bridge.wait_for("outdoor_temperature is read from Bresser-5in1/118"))
        << bridge.output();
    const std::string endpoint = bridge.output().substr(0, bridge.output().find_first_of("\r\n"));
    ASSERT_TRUE(endpoint.starts_with("tcp:127.0.0.1:")) << bridge.output();

    copy_sample("BRELON.CFG");
    node_.write("DOOR.SYS", local_door_sys());
    ProgramRun door(RunOptions{(root_ / "usr/bin/brelon").string(),
                               {},
                               node_.path(),
                               {{"BRELON_COM2", endpoint}, {"BRELON_LOG", "none"}}});
    ASSERT_TRUE(door.wait_for("Welcome, Sara")) << door.output();
    ASSERT_TRUE(finish_door_session(door)) << door.output();
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(bridge.count("skipped input"), 0U) << bridge.output();
    // 11.2 C is 52 F; 2.8 m/s is 6 mph, 4.2 m/s 9 mph. The colours between label and value
    // are taken out; the degree sign is code page 437's.
    const std::string report =
        std::regex_replace(door.output(), std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "");
    for (const char* shown :
         {"Current Temperature:  52", "Current Humidity:     78%",
          "Average Wind Speed:    6 mph from 225", "Gusts   Wind Speed:    9 mph from 225"}) {
        EXPECT_NE(report.find(shown), std::string::npos) << shown << "\n" << report;
    }
}

}  // namespace
}  // namespace brelon::testing
