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

namespace CLI {
class App;
}

namespace kalo::busserver {
class BusServer;
}

namespace kalo::tool {

class SimulatedBench;

/// The bridge a server owns, and the simulated bridge behind it with --sim.
class ServedBridge {
  public:
    /// Opens the bridge of --port or --sim; UsageError when neither or both are given.
    explicit ServedBridge(const GlobalOptions& options);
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

  private:
    std::unique_ptr<SimulatedBench> bench_;
    std::unique_ptr<kalo::Bridge> bridge_;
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
