// The Debian packages as a sysop installs them: the programs unpacked from brelon and
// brelon-station-sim into BRELON_PACKAGE_ROOT (the test command's package step sets it) run a
// local door session and a quilmar run with the packaged sample configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace brelon::testing
