#pragma once

// `kalo serve --http [ADDR:]PORT`: the web panel beside the bus server, on the same bridge.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/ObserverFanOut.h"
#include "kalo_poll/ChipPoller.h"

namespace CLI {
class App;
}

namespace kalo::web {
class ServedPanel;
}

namespace kalo::tool {

class SimulatedBench;

struct WebServeOptions {
    std::string http;                    // [ADDR:]PORT; empty: no web panel
    bool allowRemote = false;            // --http-allow-remote
    double pollSeconds = 0.5;            // --http-poll-interval
    std::vector<std::string> reachedAt;  // --http-reached-at HOST:PORT
};

/// Adds --http, --http-allow-remote and --http-poll-interval to the serve command.
void addWebServeOptions(CLI::App& serve, WebServeOptions& options);

/// Loads the panel's module (the first time), starts the panel on `bridge` (with the simulator's
/// controls when `bench` is given) and prints its address with the token. Null without --http.
/// Throws UsageError for a bad --http, ToolError when the module or the address cannot be had.
/// `transfers`, when given, is where the panel's trace joins the bridge's other observers;
/// `poller`, when given, the poll loops the panel shares with the other front ends; `reopen`, when
/// given, what opens the bridge again for every service (kalo_web's WebPanelOptions::reopen).
std::unique_ptr<kalo::web::ServedPanel> startWebPanel(
    const WebServeOptions& options, kalo::Bridge& bridge, SimulatedBench* bench,
    kalo::ObserverFanOut<kalo::TransferRecord>* transfers = nullptr,
    kalo::poll::ChipPoller* poller = nullptr, std::function<bool()> reopen = {});

}  // namespace kalo::tool
