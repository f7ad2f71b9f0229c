#pragma once

// --recover-after N of `kalo log` and `kalo serve`: the bridge's bus, seen through an I2cBus that
// counts the transactions failing in a row as a held bus fails them, and past N runs the bus
// recovery (Bridge::recoverBus) before it passes the failure on. Off (N = 0) by default: a
// recovery clocks the bus, which no chip should see unasked.

#include <functional>
#include <mutex>
#include <span>

#include "kalo/Bridge.h"
#include "kalo/I2cBus.h"

namespace CLI {
class App;
}

namespace kalo::tool {

class RecoveringBus final : public kalo::I2cBus {
  public:
    using Report = std::function<void(const kalo::BusRecovery&)>;

    /// `after` 0 passes every transaction through untouched.
    RecoveringBus(kalo::Bridge& bridge, int after, Report report);

    void transfer(std::span<kalo::I2cMessage> messages) override;

  private:
    kalo::Bridge& bridge_;
    const int after_;
    Report report_;
    std::mutex mutex_;
    int failuresInARow_ = 0;
};

/// Adds --recover-after N to a command.
void addRecoverAfterOption(CLI::App& command, int& after);

}  // namespace kalo::tool
