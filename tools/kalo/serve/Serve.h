#pragma once

// `kalo serve` and `kalo run` share the bus they serve: a Bridge on the port of --port, or on a
// simulated bridge started in this process with --sim. Other features extend `kalo serve` by
// registering a ServeExtension from a file of their own: its options join the subcommand, and it
// runs beside the bus server for as long as the server does.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Tool.h"
#include "kalo/Bridge.h"
#include "kalo/ObserverFanOut.h"
#include "kalo_busserver/BusServer.h"
#include "kalo_poll/ChipPoller.h"
#include "serve/BridgeKeeper.h"

namespace CLI {
class App;
}

namespace kalo::tool {

class SimulatedBench;

/// The bridge a server owns, and the simulated bridge behind it with --sim.
class ServedBridge {
  public:
    /// Opens the bridge of --port or --sim; UsageError when neither or both are given. A lost
    /// link is opened again (BridgeKeeper), said on standard error after `logName` ("kalo serve").
    explicit ServedBridge(const GlobalOptions& options, std::string logName = "kalo serve");
    ~ServedBridge();
    ServedBridge(const ServedBridge&) = delete;
    ServedBridge& operator=(const ServedBridge&) = delete;

    kalo::Bridge& bridge();
    /// Null without --sim.
    kalo::sim::SimulatedBridge* simulated();
    /// The simulated bench (the simulation, and the link the bridge opened); null without --sim.
    SimulatedBench* bench() { return bench_.get(); }
    /// "/dev/ttyUSB0", or "the simulated bridge".
    std::string describe() const;
    /// The name the bridge is registered under for other programs: its device, or "sim:".
    std::string registeredName() const;

    /// The bridge has one observer slot of each kind; everything that observes it while it is
    /// served (the panel's trace, the metrics, a capture) adds itself here. The slot is taken at
    /// the first call, so a server that observes nothing records nothing.
    kalo::ObserverFanOut<kalo::TransferRecord>& transfers();
    kalo::ObserverFanOut<kalo::ExchangeRecord>& exchanges();

    /// The poll loops of the bridge's chips (kalo_poll: one per chip), made at the first call and
    /// shared by every front end that watches readings, each watching its own chips; later calls
    /// get the same poller. Its loops start once every front end has started (startPolling()).
    kalo::poll::ChipPoller& poller(const kalo::poll::PollOptions& options);
    void startPolling();

    /// What opens the bridge again after its link was lost, for every service on it.
    BridgeKeeper& keeper() { return *keeper_; }

    /// A bus server's limits on this bridge: a command's cost before one is measured, from the
    /// adapter's latency timer.
    kalo::busserver::BusServer::Limits serverLimits();
    /// Lets `server` measure what the bridge's commands cost (the times its clients are told to
    /// wait for) and give up the rest of a transaction whose client has gone, for as long as the
    /// subscription returned lives (it must end before the server).
    [[nodiscard]] kalo::ObserverFanOut<kalo::ExchangeRecord>::Subscription serveThrough(
        kalo::busserver::BusServer& server);

  private:
    std::unique_ptr<SimulatedBench> bench_;
    std::unique_ptr<kalo::Bridge> bridge_;
    kalo::ObserverFanOut<kalo::TransferRecord> transfers_;
    kalo::ObserverFanOut<kalo::ExchangeRecord> exchanges_;
    bool observingTransfers_ = false, observingExchanges_ = false;
    std::unique_ptr<kalo::poll::ChipPoller> poller_;  // ends before the bridge
    std::unique_ptr<BridgeKeeper> keeper_;            // ends first
};

/// What an extension gets while `kalo serve` runs.
struct ServeContext {
    ServedBridge& bus;
    /// Null when `kalo serve` runs without --socket, for an extension that serves by itself.
    kalo::busserver::BusServer* server;
};

struct ServeExtension {
    /// Adds the extension's options to the `serve` subcommand.
    std::function<void(CLI::App& serve)> addOptions;
    /// Starts the extension beside the server (before it serves); returns what stops it (called
    /// after the server stopped), or an empty function.
    std::function<std::function<void()>(ServeContext&)> start;
    /// True when the command line asks the extension to serve: `kalo serve` then needs no
    /// --socket (the web panel alone).
    std::function<bool()> serves;
};

std::vector<ServeExtension>& serveExtensions();

struct RegisterServeExtension {
    explicit RegisterServeExtension(ServeExtension extension) {
        serveExtensions().push_back(std::move(extension));
    }
};

}  // namespace kalo::tool
