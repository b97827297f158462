// The door's station session on the serial kit: the caller's line stays open beside the
// station's, and is closed once, at the end, as it was found.
#include "door/station_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "door/session.h"
#include "support/fakes.h"
#include "support/program_run.h"

namespace brelon::door {
namespace {

// An endpoint that notes its closing.
class NotingEndpoint final : public platform::Endpoint {
  public:
    NotingEndpoint(std::string name, std::string incoming, std::vector<std::string>& closings)
        : name_(std::move(name)), incoming_(std::move(incoming)), closings_(closings) {}
    ~NotingEndpoint() override { closings_.push_back(name_); }
    std::size_t receive(std::span<char> buffer, int, int) override {
        const std::size_t n = std::min(buffer.size(), incoming_.size());
        std::copy_n(incoming_.begin(), n, buffer.begin());
        incoming_.erase(0, n);
        return n;
    }
    std::size_t send(std::string_view bytes, int, bool, int) override { return bytes.size(); }
    bool carrier() override { return true; }
    int receive_descriptor() const override { return -1; }

  private:
    std::string name_;
    std::string incoming_;
    std::vector<std::string>& closings_;
    bool kept_up_ = false;
};

class NotingOpener final : public platform::EndpointOpener {
  public:
    std::unique_ptr<platform::Endpoint> open(const std::string& name, const platform::LineSettings&,
                                             const platform::TurnWait*) override {
        // The caller answers the report's two pauses and its end; the station is silent.
        return std::make_unique<NotingEndpoint>(name, name == "caller" ? "\r\rx" : "", closings);
    }
    std::vector<std::string> closings;
};

TEST(StationSession, TheCallersLineIsClosedOnceAtTheEnd) {
    testing::FakePlatform fake;
    fake.files.add("BRELON.CFG",
                   testing::dos_text({"WXPORT=2", "WXCOM=8N1", "WXBAUD=9600", "CTSCHECK=NO"}));
    fake.files.add("DOOR.SYS",
                   testing::dos_text({"COM1:", "2400", "8",      "1",    "2400", "Y",  "N",
                                      "Y",     "Y",    "jOHN q", "Town", "",     "",   "",
                                      "10",    "1",    "",       "3600", "60",   "GR", "0"},
                                     true));
    fake.environment.set("WCPORTID", "1");
    fake.environment.set("WCIRQID", "4");
    fake.environment.set("BRELON_COM1", "caller");
    fake.environment.set("BRELON_COM2", "station");
    fake.environment.set("BRELON_REPLY_WAIT_MS", "1");
    NotingOpener opener;
    {
        station::SerialKit kit(fake.console, fake.environment, opener, fake.clock,
                               fake.end_request);
        Session session(fake.platform, kit);
        run_door(session);
    }
    // The caller's line is set aside for the station session, never closed for it.
    const std::vector<std::string> expected = {"station", "caller"};
    EXPECT_EQ(opener.closings, expected);
    EXPECT_NE(fake.console.text().find("End of report"), std::string::npos) << fake.console.text();
}

}  // namespace
}  // namespace brelon::door
