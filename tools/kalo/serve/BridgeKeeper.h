#pragma once

// The served bridge comes back after a hang-up. Every service of `kalo serve` and `kalo run` (the
// socket's clients, the poll loops of the metrics and MQTT, the web panel) uses one Bridge; a
// failure of any of their calls that says the link is gone (kalo::linkLost: unplugged, hung up)
// is seen here, through the bridge's observers, and from then on the bridge is opened again once
// a second until it answers. The loss and the return are each one line on the log.
//
// A link that nobody uses fails no call, so its loss would show only at the next client's
// request, and fail it. The device file is watched too, without a byte on the bus: once a second
// while the link is up, its path is looked up again, and a device gone from it, or another one
// there (an adapter unplugged, or unplugged and plugged in again), is a lost link.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kalo/Bridge.h"
#include "kalo/ObserverFanOut.h"

namespace kalo::tool {

class BridgeKeeper {
  public:
    using Log = std::function<void(const std::string&)>;
    static constexpr std::chrono::milliseconds kReopenEvery{1000};

    /// Watches the bridge's transactions and exchanges through the fan-outs it is observed by;
    /// `description` names it on the log ("/dev/ttyUSB0", "the simulated bridge").
    BridgeKeeper(kalo::Bridge& bridge, std::string description,
                 kalo::ObserverFanOut<kalo::TransferRecord>& transfers,
                 kalo::ObserverFanOut<kalo::ExchangeRecord>& exchanges, Log log);
    ~BridgeKeeper();
    BridgeKeeper(const BridgeKeeper&) = delete;
    BridgeKeeper& operator=(const BridgeKeeper&) = delete;

    /// False from a lost link until the bridge answers again.
    bool connected() const;
    /// For a service that found the bridge gone by itself (the panel): an attempt now, unless the
    /// keeper has the bridge back already. True when the bridge is up.
    bool reopen();

  private:
    // What the device path names: a device, and which.
    struct DeviceIdentity {
        bool present = false;
        unsigned long long file = 0, device = 0;
        bool operator==(const DeviceIdentity&) const = default;
    };
    static DeviceIdentity identityOf(const std::string& path);

    void failed(const kalo::Error* error);
    void lost(const std::string& why);
    bool attempt();  // with attemptMutex_ held
    void run(std::stop_token stop);

    kalo::Bridge& bridge_;
    const std::string description_;
    Log log_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool connected_ = true;
    DeviceIdentity opened_;    // what the path named when the link came up; attemptMutex_'s
    std::mutex attemptMutex_;  // one attempt at a time, the keeper's or a service's
    kalo::ObserverFanOut<kalo::TransferRecord>::Subscription transfers_;
    kalo::ObserverFanOut<kalo::ExchangeRecord>::Subscription exchanges_;
    std::jthread thread_;  // last: it ends first
};

}  // namespace kalo::tool
