#include "serve/WebServe.h"

#include "app/BenchLayout.h"

#if KALO_HAVE_WEB

#include <CLI/CLI.hpp>
#include <iostream>

#include "app/Module.h"
#include "app/SimulatedBench.h"
#include "app/Tool.h"
#include "kalo_web/WebPanelModule.h"
#include "serve/ListenAddress.h"

namespace kalo::tool {

namespace {

const Module kPanelModule{kalo::web::kModuleFileName, KALO_WEB_MODULE_FROM_BUILD,
                          kalo::web::kStartPanelSymbol, "the web panel (--http)"};

}  // namespace

void addWebServeOptions(CLI::App& serve, WebServeOptions& options) {
    serve
        .add_option("--http", options.http,
                    "Serve the web panel on [ADDR:]PORT (127.0.0.1 unless ADDR is given; port 0 "
                    "picks a free one); the address to open, with its token, is printed")
        ->type_name("[ADDR:]PORT");
    serve.add_flag("--http-allow-remote", options.allowRemote,
                   "Let --http listen on an address other machines reach (the token is then the "
                   "only guard)");
    serve
        .add_option("--http-reached-at", options.reachedAt,
                    "The address a browser reaches the panel at when it is not the one --http "
                    "listens on: the local end of an SSH tunnel to another port (ssh -L "
                    "9000:127.0.0.1:8000 gives localhost:9000); again for each; the printed URL "
                    "uses the first")
        ->type_name("HOST:PORT");
    // In seconds, as --poll-interval; --http-poll PER_SECOND, the first spelling, keeps working
    // unlisted.
    serve
        .add_option("--http-poll-interval", options.pollSeconds,
                    "Seconds between the panel's readings of each chip at first, 0.05 to 50 "
                    "(default 0.5); a chip the metrics or MQTT watch too is read at the shorter "
                    "interval")
        ->check(CLI::Range(0.05, 50.0).description(""))
        ->type_name("SECONDS");
    serve
        .add_option_function<double>("--http-poll",
                                     [&options](double perSecond) {
                                         if (!(perSecond >= 0.02 && perSecond <= 20.0))
                                             throw CLI::ValidationError(
                                                 "--http-poll", "outside 0.02..20 per second");
                                         options.pollSeconds = 1.0 / perSecond;
                                     })
        ->group("");
}

std::unique_ptr<kalo::web::ServedPanel> startWebPanel(
    const WebServeOptions& options, kalo::Bridge& bridge, SimulatedBench* bench,
    kalo::ObserverFanOut<kalo::TransferRecord>* transfers, kalo::poll::ChipPoller* poller,
    std::function<bool()> reopen) {
    if (options.http.empty()) return nullptr;
    const ListenAddress address = parseListenAddress(options.http, "--http");
    const std::string& host = address.host;
    const int port = address.port;
    kalo::web::WebPanelOptions panelOptions;
    panelOptions.host = host;
    panelOptions.port = port;
    panelOptions.allowRemote = options.allowRemote;
    for (const std::string& reached : options.reachedAt) {
        if (reached.find(':') == std::string::npos ||
            parseListenAddress(reached, "--http-reached-at").port == 0)
            throw UsageError("--http-reached-at " + reached +
                             ": give the host and the port the browser uses, e.g. "
                             "localhost:9000");
        panelOptions.reachedAt.push_back(reached);
    }
    panelOptions.pollInterval =
        std::chrono::milliseconds(static_cast<long>(1000.0 * options.pollSeconds));
    panelOptions.poller = poller;
    panelOptions.reopen = std::move(reopen);
    // The tool's bench, on a real bridge as on the simulated one, whose chips (--sim-chip) are
    // what the panel shows first at their addresses.
    panelOptions.bench = layoutChips(bench != nullptr ? &bench->simulation() : nullptr);
    if (transfers != nullptr) {
        auto joined = std::make_shared<kalo::ObserverFanOut<kalo::TransferRecord>::Subscription>();
        panelOptions.transferObserverSlot = [transfers, joined](kalo::TransferObserver observer) {
            if (observer)
                *joined = transfers->add(std::move(observer));
            else
                joined->reset();
        };
    }
#if KALO_HAVE_SIM
    if (bench != nullptr)
        panelOptions.simulator = [bench](const nlohmann::json& r) { return bench->control(r); };
#else
    (void)bench;
#endif
    const bool loopback = address.loopback();
    if (!loopback && !options.allowRemote)
        throw UsageError("--http " + options.http +
                         ": other machines could reach the bus there; add --http-allow-remote "
                         "to mean it");
    const auto start = moduleEntry<kalo::web::StartPanel>(kPanelModule);
    std::unique_ptr<kalo::web::ServedPanel> panel;
    try {
        panel.reset(start(bridge, panelOptions));
    } catch (const std::runtime_error& e) {
        throw ToolError(std::string("web panel: ") + e.what());
    }
    if (!loopback)
        std::cerr << "kalo serve: WARNING: the web panel listens on " << host << ":"
                  << panel->port()
                  << ", reachable from other machines; anyone with the token drives the bus, "
                     "and HTTP is not encrypted\n";
    std::cout << "kalo serve: web panel at " << panel->url() << std::endl;
    return panel;
}

}  // namespace kalo::tool

#endif  // KALO_HAVE_WEB
