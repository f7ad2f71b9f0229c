#pragma once

// A simulated bridge as a port the library opens: its pseudo-terminal where it has one (Linux),
// else its line in memory (Windows), offered to the library as an in-process port
// (kalo/InProcessPorts.h). Either way every byte goes through the library's own serial link and
// exchange, as with a bridge on a wire. The simulator and the library share no code, so that
// each checks the other; this is all there is between them.
//
//   auto simulated = kalo::sim::SimulatedBridge::Builder().withDefaultChips().build();
//   kalo::simport::SimulatedPort port(*simulated);
//   kalo::Bridge bridge(port.name());

#include <memory>
#include <string>
#include <utility>

#include "kalo/InProcessPorts.h"
#include "kalo_sim/SimulatedBridge.h"

namespace kalo::simport {

/// The library's in-process port on the simulator's host end.
class HostLine final : public kalo::InProcessPort {
  public:
    explicit HostLine(std::shared_ptr<kalo::sim::HostPort> port) : port_(std::move(port)) {}

    bool write(std::span<const std::uint8_t> bytes) override { return port_->write(bytes); }
    std::size_t waiting() override { return port_->waiting(); }
    std::size_t read(std::span<std::uint8_t> buffer) override { return port_->read(buffer); }
    void waitReadable(std::chrono::steady_clock::time_point deadline) override {
        port_->waitReadable(deadline);
    }
    void discardInput() override { port_->discardInput(); }
    bool connected() override { return port_->connected(); }

  private:
    std::shared_ptr<kalo::sim::HostPort> port_;
};

class SimulatedPort {
  public:
    /// On a line in memory, offered as `name` (one offer of a name at a time in a process).
    explicit SimulatedPort(kalo::sim::SimulatedBridge& bridge, std::string name = "inprocess:sim") {
        if (auto port = bridge.hostPort()) {
            offer_ = std::make_unique<kalo::InProcessPortOffer>(std::move(name),
                                                                std::make_shared<HostLine>(port));
            name_ = offer_->name();
        } else {
            name_ = bridge.devicePath();
        }
    }
    SimulatedPort(const SimulatedPort&) = delete;
    SimulatedPort& operator=(const SimulatedPort&) = delete;

    /// What a kalo::Bridge opens: "/dev/pts/N", or the in-process port's name.
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::unique_ptr<kalo::InProcessPortOffer> offer_;
};

}  // namespace kalo::simport
