#include "bridge/bridge_service.h"

#include <poll.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/history.h"
#include "bridge/history_database.h"
#include "bridge/intake.h"
#include "bridge/readings_publisher.h"
#include "bridge/source_name.h"
#include "bridge/station_answers.h"
#include "station_protocol/station_server.h"

namespace brelon::bridge {

namespace {

constexpr int64_t publish_every_ms = 60'000;
// Until there is a reading to publish, it is looked for this often, so that the store has the
// first readings soon after they come.
constexpr int64_t publish_retry_ms = 5'000;
// A busy source's readings reach the database together, once in this long.
constexpr std::chrono::milliseconds history_write_every{1000};

class ServedAnswers final : public station_protocol::Answerer {
  public:
    explicit ServedAnswers(const StationAnswers& answers) : answers_(answers) {}
    std::string answer(std::string_view command) override { return answers_.answer(command); }

  private:
    const StationAnswers& answers_;
};

// The source as the server's loop watches it: its descriptor, its wish to write, its deadline.
void watch_as_it_asks(station_protocol::Watched& watched, const Source& source) {
    watched.fd = source.descriptor();
    watched.events = static_cast<short>(POLLIN | (source.wants_write() ? POLLOUT : 0));
    watched.wake_at_ms = source.deadline_ms().value_or(-1);
}

// `taken` runs after each turn of the source: what it read may be waiting to be written.
station_protocol::Watched source_watch(Source& source, std::function<void()> taken) {
    station_protocol::Watched watched;
    watched.handle = [&source, taken](station_protocol::Watched& self, short revents) {
        if (revents != 0) {
            source.on_ready();
        } else {
            source.on_deadline();
        }
        watch_as_it_asks(self, source);
        taken();
    };
    watch_as_it_asks(watched, source);
    return watched;
}

// Wakes when readings wait to be written, and writes them.
station_protocol::Watched history_watch(History& history) {
    station_protocol::Watched watched;
    watched.handle = [&history](station_protocol::Watched& self, short) {
        history.write_waiting();
        self.wake_at_ms = history.write_due_ms().value_or(-1);
    };
    return watched;
}

station_protocol::Watched publish_watch(ReadingsPublisher& publisher, const StationAnswers& answers,
                                        const platform::Clock& clock) {
    station_protocol::Watched watched;
    watched.wake_at_ms = clock.monotonic_ms();  // the first at once, then every minute
    watched.handle = [&publisher, &answers, &clock](station_protocol::Watched& self, short) {
        const bool published = publisher.publish(
            [&answers](std::string_view command) { return answers.answer(command); },
            clock.wall_now());
        self.wake_at_ms = clock.monotonic_ms() + (published ? publish_every_ms : publish_retry_ms);
    };
    return watched;
}

station_protocol::ServerSettings server_settings(const BridgeOptions& options) {
    station_protocol::ServerSettings settings;
    settings.listen = options.listen;
    settings.pty = options.pty;
    return settings;
}

int cannot_start(BridgeSurroundings& around, const std::string& why) {
    around.log.write("station-bridge cannot start: " + why);
    around.err << "station-bridge: " << why << "\n";
    return 1;
}

}  // namespace

int run_bridge(const BridgeOptions& options, BridgeSurroundings& around) {
    std::optional<History> history;
    try {
        history.emplace(
            HistoryOptions{options.database, options.keep_days, std::nullopt, history_write_every},
            around.clock, around.log);
    } catch (const HistoryError& failure) {
        return cannot_start(around, std::string("database ") + failure.what());
    }
    const StationAnswers answers(*history, around.clock, around.log,
                                 std::chrono::minutes(options.stale_minutes));
    ServedAnswers served(answers);
    std::optional<station_protocol::StationServer> server;
    try {
        server.emplace(server_settings(options), served, around.log);
    } catch (const station_protocol::ServerUnavailable& failure) {
        return cannot_start(around, failure.what());
    }
    for (const std::string& endpoint : server->endpoints()) {
        around.out << endpoint << "\n";
    }
    around.out.flush();
    Intake intake({options.altitude_m, options.keep_days, options.sensors, machine_local_time},
                  around.log, around.clock,
                  [&](std::span<const Reading> readings) { history->record(readings); });
    const std::unique_ptr<Source> source =
        open_source(options.source, intake, around.log, around.clock);
    // The writer's entry is told by the source's, so the two stay in this order.
    std::vector<station_protocol::Watched> watched;
    watched.push_back(source_watch(*source, [&watched, &history] {
        watched[1].wake_at_ms = history->write_due_ms().value_or(-1);
    }));
    watched.push_back(history_watch(*history));
    std::unique_ptr<ReadingsPublisher> publisher;
    if (options.publish) {
        publisher = std::make_unique<ReadingsPublisher>(
            store::open_readings_store(*options.publish).store, around.log);
        watched.push_back(publish_watch(*publisher, answers, around.clock));
    }
    std::string endpoints;
    for (const std::string& endpoint : server->endpoints()) {
        endpoints += (endpoints.empty() ? "" : ", ") + endpoint;
    }
    around.log.write("station-bridge answering on " + endpoints);
    server->serve(watched, around.end_request);
    around.log.write("station-bridge ends");
    return 0;
}

}  // namespace brelon::bridge
