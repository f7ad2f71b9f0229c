// libkalo_mqtt_publisher.so: a bench on an MQTT broker behind the one entry point of
// kalo_mqtt/MqttModule.h.

#include "kalo_mqtt/MqttModule.h"
#include "kalo_mqtt/BenchMqtt.h"

namespace kalo::mqtt {

namespace {

class ModuleMqtt final : public ServedMqtt {
  public:
    ModuleMqtt(kalo::poll::ChipPoller& poller, const MqttOptions& options,
               const std::function<void(const std::string&)>& log)
        : mqtt_(poller, options, log) {}

  private:
    BenchMqtt mqtt_;
};

}  // namespace

}  // namespace kalo::mqtt

extern "C" __attribute__((visibility("default"))) kalo::mqtt::ServedMqtt* kalo_mqtt_start(
    kalo::poll::ChipPoller& poller, const kalo::mqtt::MqttOptions& options,
    const std::function<void(const std::string&)>& log) {
    return new kalo::mqtt::ModuleMqtt(poller, options, log);
}

// The entry point has the type the loader expects.
[[maybe_unused]] static constexpr kalo::mqtt::StartMqtt kEntryPoint = &kalo_mqtt_start;
