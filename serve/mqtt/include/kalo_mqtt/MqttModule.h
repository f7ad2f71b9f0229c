#pragma once

// MQTT as a module of its own (libkalo_mqtt_publisher.so), for a program that publishes to a
// broker only now and then: libmosquitto, and the OpenSSL it brings, are libraries that a program
// linking them loads at every start. Such a program loads the module with dlopen() when it is
// asked to publish, finds kStartMqttSymbol with dlsym(), and ends the publishing by deleting what
// the entry point returned, whose virtual destructor needs no symbol of the module at link time.

#include <functional>
#include <string>

#include "kalo_mqtt/MqttOptions.h"
#include "kalo_poll/ChipPoller.h"

namespace kalo::mqtt {

/// A bench being published (BenchMqtt.h), as the module hands it over. Deleting it publishes
/// the bench offline and disconnects.
class ServedMqtt {
  public:
    virtual ~ServedMqtt() = default;
};

/// The module's entry point: BenchMqtt's constructor. Throws std::runtime_error when
/// libmosquitto refuses the options.
using StartMqtt = ServedMqtt* (*)(kalo::poll::ChipPoller& poller, const MqttOptions& options,
                                  const std::function<void(const std::string&)>& log);

inline constexpr const char* kStartMqttSymbol = "kalo_mqtt_start";
inline constexpr const char* kMqttModuleFileName = "libkalo_mqtt_publisher.so";

}  // namespace kalo::mqtt
