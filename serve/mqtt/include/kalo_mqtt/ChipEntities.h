#pragma once

// What MQTT publishes of a bench's chips and what it takes from the broker, from what each chip
// type declares (kalo/chips/Capabilities.h), never by a chip's name: a sensor for each thing it
// measures, a number for each limit (a sensor when read-only), a binary sensor for each pin and,
// with `writable`, a switch for each pin it drives and a button for each command it takes; the
// states of a reading under the same names; a command on a .../set topic turned into the chip
// layer's change.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo_mqtt/MqttOptions.h"
#include "kalo_poll/Reading.h"

namespace kalo::mqtt {

struct Message {
    std::string topic;
    std::string payload;
};

/// "ds1631_48": a chip's part of topics and ids.
std::string chipId(const kalo::poll::PolledChip& chip);

/// Home Assistant's discovery configs of every chip of `options` (retained, at
/// homeassistant/<component>/kalo_<bench>/<chip>_<addr>_<quantity>/config).
std::vector<Message> discoveryConfigs(const MqttOptions& options);

/// The states of a reading that succeeded: (the topic's part after kalo/<bench>/<chip>_<addr>/,
/// the payload), "25.5" for a value, ON or OFF for a pin.
std::vector<std::pair<std::string, std::string>> readingStates(const kalo::poll::Reading& reading);

/// A command from the broker as the chip layer's change, for the chip at `id` ("ds1631_48")
/// among `chips`, on the topic's `quantity` ("th", "out3", "start"). Throws
/// std::invalid_argument for a chip or quantity that takes no command, or a payload that is no
/// value for it (a number as every typed number is read, ON/OFF for a switch, PRESS for a
/// button); the chip layer's own checks come when it is made.
struct Command {
    kalo::poll::PolledChip chip;
    kalo::chips::Change change;
    /// It writes non-volatile memory, which each write wears: rate-limited.
    bool wears = false;
};
Command commandFor(const std::vector<kalo::poll::PolledChip>& chips, std::string_view id,
                   std::string_view quantity, std::string_view payload);

}  // namespace kalo::mqtt
