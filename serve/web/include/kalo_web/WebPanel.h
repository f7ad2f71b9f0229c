#pragma once

// The bench panel: an HTTP server that shows one bridge's bus in a browser. It draws the bus map,
// a panel per known chip with live values, a free-form console for any address and the trace of
// every transaction, and pushes what changes to every open page by server-sent events.
//
//   kalo::Bridge bridge("/dev/ttyUSB0");
//   kalo::web::WebPanel panel(bridge, {});
//   panel.start();
//   std::cout << panel.url() << '\n';   // http://127.0.0.1:PORT/?token=...
//
// The chips are read by poll loops (kalo_poll: one per chip, shared with the program's other front
// ends when it gives the panel its poller), never per page, so many pages cost the bus nothing
// more. Every request needs the panel's token (see url()); the
// Host and Origin headers are checked; every change goes through a POST with the token in a
// header. The panel takes the bridge's transfer observer for its trace while it runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/Bridge.h"
#include "kalo_poll/ChipPoller.h"

namespace kalo::web {

/// A simulated bench's own controls (set a chip's value, unplug the bridge), offered by whoever
/// owns the simulation. Gets the request's JSON body, returns the answer; throws
/// std::exception with a message for a bad request.
using SimulatorControl = std::function<nlohmann::json(const nlohmann::json& request)>;

struct WebPanelOptions {
    /// The address to listen on. Anything but a loopback address needs allowRemote.
    std::string host = "127.0.0.1";
    /// 0: any free port (see WebPanel::port()).
    int port = 0;
    /// Allows a host other than loopback; the token is then the only guard.
    bool allowRemote = false;
    /// The HOST:PORTs a browser reaches the panel at besides the address it listens on: the
    /// local end of an SSH tunnel to another port (localhost:9000), a name of this machine. The
    /// Host check lets them through; the printed URL is the first.
    std::vector<std::string> reachedAt;
    /// How often each chip is read, at the start; the page may change it. A chip that another
    /// front end watches as well is read at the shorter of their intervals.
    std::chrono::milliseconds pollInterval{500};
    /// Debian's libjs-chart.js; when it is missing the page draws its charts itself.
    std::string chartJsFile = "/usr/share/javascript/chart.js/chart.min.js";
    /// The token; empty: a fresh random one (128 bits and more).
    std::string token;
    /// When set, the page shows the simulator's controls and POST /api/sim reaches them.
    SimulatorControl simulator;
    /// Where the panel puts its transfer observer (and an empty one when it stops), for a server
    /// whose other parts observe the same bridge (kalo/ObserverFanOut.h); unset: the bridge's
    /// own slot.
    std::function<void(kalo::TransferObserver)> transferObserverSlot;
    /// The poll loops to read the chips through, shared with the program's other front ends (the
    /// metrics, MQTT), so that a chip several of them show is read by one loop for all. It must
    /// outlive the panel; its owner starts it. Null: the panel's own loops, on the bridge.
    kalo::poll::ChipPoller* poller = nullptr;
    /// The program's own way to open the bridge again, for a server whose other services use the
    /// same bridge (kalo serve): the panel asks it, rather than reopening the bridge itself, once
    /// the bridge is gone; true when it is back. Unset: the panel reopens the bridge.
    std::function<bool()> reopen;
    /// The chips the program's bench has where (a simulated bench's layout): the chip a panel
    /// shows first at an address that answers. Elsewhere it is the first type the chip layer's
    /// catalog has at the address.
    std::vector<kalo::poll::PolledChip> bench;
};

class WebPanel {
  public:
    WebPanel(kalo::Bridge& bridge, WebPanelOptions options);
    ~WebPanel();
    WebPanel(const WebPanel&) = delete;
    WebPanel& operator=(const WebPanel&) = delete;

    /// Binds and starts serving and polling on threads of its own. Throws std::runtime_error when
    /// the address cannot be had, or is remote without allowRemote.
    void start();
    /// Ends the pages' event streams, the poll loops and the server; safe to call twice.
    void stop();

    /// The port listened on (after start()).
    int port() const;
    /// http://HOST:PORT/?token=TOKEN: the address to open in a browser.
    std::string url() const;
    const std::string& token() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kalo::web
