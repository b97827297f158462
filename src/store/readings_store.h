// Where the door keeps the last good station readings so that every node can show them when the
// station cannot answer: a file, or a retained message on an MQTT broker. A store is named by
// one text, the READINGS= value of the configuration.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/stored_readings.h"

namespace brelon::store {

class ReadingsStore {
  public:
    virtual ~ReadingsStore() = default;
    // Replaces what is stored with `stored`, whole: a reader sees the old readings or the new,
    // never a mixture. Never throws; an MQTT store takes about 2 s at most.
    virtual WriteOutcome write(const StoredReadings& stored) = 0;
    // The stored readings, bounded and cleaned as a station's replies are. Never throws; an
    // MQTT store takes about 3 s at most.
    virtual ReadOutcome read() = 0;
    // What the store is, for operator messages: "file /srv/bbs/readings.json",
    // "MQTT topic weather/brelon at 192.0.2.7:1883".
    virtual std::string description() const = 0;
};

// A store, or none with the reason it cannot be used.
struct OpenedStore {
    std::unique_ptr<ReadingsStore> store;
    std::string reason;  // empty when there is a store
};

// The store `name` names:
//   mqtt://HOST[:PORT]/TOPIC  a retained message on the broker at HOST (port 1883 by default;
//                             an IPv6 address in brackets); the topic may hold '/', but not
//                             the wildcards '+' and '#', and may not be empty
//   any other text            a file path; a relative one is taken from the current directory
//                             now, so a later change of directory does not move the store
// Another scheme ("mqtts://...") and an empty name are unusable. Opening touches neither the
// file nor the broker.
OpenedStore open_readings_store(std::string_view name);

}  // namespace brelon::store
