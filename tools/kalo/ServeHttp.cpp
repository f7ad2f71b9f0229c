// `kalo serve --http [ADDR:]PORT`: the bridge's bus in a browser, until Ctrl-C.
//
// The bus server's socket (--socket) comes with `kalo serve` itself; this file adds the web
// panel's part, through WebServe.h, so that the two meet in one command.

#if KALO_HAVE_WEB

#include <CLI/CLI.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "SimulatedBench.h"
#include "Tool.h"
#include "WebServe.h"
#include "kalo/Bridge.h"
#include "kalo_web/WebPanel.h"

namespace kalo::tool {

namespace {

void serveWeb(Context& context, const WebServeOptions& options) {
    if (options.http.empty()) throw UsageError("serve: --http [ADDR:]PORT is needed");
    const GlobalOptions& global = context.options;
    std::unique_ptr<SimulatedBench> bench;
    std::unique_ptr<kalo::Bridge> realBridge;
    kalo::Bridge* bridge = nullptr;
    if (global.sim) {
        if (!global.port.empty()) throw UsageError("--sim and --port exclude each other");
#if KALO_HAVE_SIM
        bench = std::make_unique<SimulatedBench>();
        bridge = &bench->bridge();
#else
        throw ToolError("this build of kalo has no simulated bridge (--sim)");
#endif
    } else if (global.port.empty()) {
        throw UsageError("no bridge given: use --port N|PATH, or --sim to try the simulated one");
    } else {
        bool numeric = global.port.find_first_not_of("0123456789") == std::string::npos;
        realBridge = numeric ? std::make_unique<kalo::Bridge>(parseByte(global.port, "--port"))
                             : std::make_unique<kalo::Bridge>(global.port);
        bridge = realBridge.get();
    }
    installInterruptHandler();
    auto panel = startWebPanel(options, *bridge, bench.get());
    while (!interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    panel->stop();
}

RegisterCommand registration([](CLI::App& app, Action& action) {
    auto options = std::make_shared<WebServeOptions>();
    auto* serve = app.add_subcommand(
        "serve", "Serve the bridge's bus: the web panel (--http), until Ctrl-C");
    addWebServeOptions(*serve, *options);
    serve->callback([&action, options] {
        action = [options](Context& context) { serveWeb(context, *options); };
    });
});

}  // namespace

}  // namespace kalo::tool

#endif  // KALO_HAVE_WEB
