#pragma once

// A command published with retain is refused, also while the bench is connected: the broker
// would hand it over again on every connection. To a subscriber that is connected, an MQTT 3.1.1
// broker passes a retained message with its retain flag cleared, so only MQTT 5's subscription
// option "retain as published" shows it. The client speaks MQTT 5, and 3.1.1 to a broker that
// refuses 5 (said once on the log: there, only the retained commands replayed on connecting
// are told apart).

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <string>

namespace kalo::mqtt {

class RetainedCommands {
  public:
    /// Before the first connection.
    explicit RetainedCommands(mosquitto* client) : client_(client) {
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    }

    /// Subscribes to the command topics, with their retain flag kept where the protocol can.
    void subscribe(const std::string& topics) {
        if (version5_)
            mosquitto_subscribe_v5(client_, nullptr, topics.c_str(), 1,
                                   MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
        else
            mosquitto_subscribe(client_, nullptr, topics.c_str(), 1);
    }

    /// True when the broker's CONNACK `rc` refused MQTT 5: the next connection is made with 3.1.1.
    bool refusedVersion5(int rc) {
        if (!version5_ ||
            (rc != CONNACK_REFUSED_PROTOCOL_VERSION && rc != MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION))
            return false;
        version5_ = false;
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        return true;
    }

  private:
    mosquitto* client_;
    bool version5_ = true;
};

}  // namespace kalo::mqtt
