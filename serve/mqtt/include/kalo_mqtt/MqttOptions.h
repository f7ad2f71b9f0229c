#pragma once

// Where and how `kalo serve --mqtt` publishes a bench: the broker (mqtt:// and mqtts:// URLs),
// its credentials and TLS files, the bench's name and chips. Free of libmosquitto, so that the
// tool checks a command line without loading the MQTT module.

#include <chrono>
#include <string>
#include <vector>

#include "kalo_poll/PolledChip.h"

namespace kalo::mqtt {

struct MqttOptions {
    std::string host = "127.0.0.1";
    int port = 1883;
    bool tls = false;  ///< mqtts://: TLS, with the system's CAs unless caFile is given
    std::string caFile, certFile, keyFile;
    std::string username, password;  ///< from a file or the environment, never the command line
    std::string bench;
    std::string bridge;  ///< for the device's model text
    bool writable = false;
    std::chrono::milliseconds eepromInterval{60000};
    std::string clientId;  ///< default kalo-<bench>
    /// The chips published, and how often each is read.
    std::vector<kalo::poll::PolledChip> chips;
    std::chrono::milliseconds interval{1000};
};

/// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" into `options`; std::invalid_argument
/// otherwise.
void parseBrokerUrl(const std::string& url, MqttOptions& options);

}  // namespace kalo::mqtt
