#pragma once

// A bench on an MQTT broker, for Home Assistant and anything else that subscribes (Debian's
// libmosquitto):
//
//   kalo/<bench>/status                       online / offline (retained; the last will)
//   kalo/<bench>/<chip>_<addr>/availability   online / offline: the chip's last reading
//   kalo/<bench>/<chip>_<addr>/<quantity>     each reading (retained): 25.5, ON / OFF for pins
//   kalo/<bench>/<chip>_<addr>/<quantity>/set with `writable`: a new limit, an output (ON, OFF)
//                                             or a command (PRESS)
//
// and Home Assistant's discovery configs (retained) at
// homeassistant/<component>/kalo_<bench>/<chip>_<addr>_<quantity>/config, published again on
// every connection and whenever Home Assistant announces itself on homeassistant/status.
//
// Readings come from the poll loops, which watch the chips of options.chips (and those of other
// front ends, which MQTT leaves alone); publishing only queues a message (a network thread of
// ours sends it), so a slow or absent broker costs the bus nothing, and the queue is bounded, as
// are Home Assistant's births (served at most once per interval) and the log lines that
// refusals cause (src/BirthCoalescer.h, OutboundLimit.h, RateLimitedLog.h). Commands are outside
// input: they are parsed whole, checked by the chip layer, carried out on a thread of their own
// one at a time, and a refused one is said on the log; values kept in non-volatile memory (a
// limit whose register wears, as the chip type declares) are written at most once per
// `eepromInterval` each. What is published of each chip comes from its type (ChipEntities.h).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kalo_mqtt/MqttOptions.h"
#include "kalo_poll/ChipPoller.h"

namespace kalo::mqtt {

class BenchMqtt {
  public:
    using Log = std::function<void(const std::string&)>;

    /// Connects in the background (reconnecting with backoff, said once on the log), watches the
    /// chips on the poller (which must outlive it) and listens to their readings. Throws
    /// std::runtime_error when libmosquitto refuses the options (a TLS file that cannot be read).
    BenchMqtt(kalo::poll::ChipPoller& poller, MqttOptions options, Log log);
    /// Publishes offline and disconnects.
    ~BenchMqtt();
    BenchMqtt(const BenchMqtt&) = delete;
    BenchMqtt& operator=(const BenchMqtt&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo::mqtt
