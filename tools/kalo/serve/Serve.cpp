// `kalo serve`: the bus server in the foreground. One process owns the bridge and serves its
// transactions to any number of programs on a Unix socket (kalo run, or libkalo_i2cdev.so
// preloaded by hand); Ctrl-C or SIGTERM ends it and removes the socket.

#include "serve/Serve.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "app/Capture.h"
#include "app/SimulatedBench.h"
#include "kalo_busserver/BusServer.h"

#if KALO_HAVE_SIM
#include "kalo_sim/SimulatedBridge.h"
#else
namespace kalo::sim {
class SimulatedBridge {};
}  // namespace kalo::sim
#endif

namespace kalo::tool {

std::vector<ServeExtension>& serveExtensions() {
    static std::vector<ServeExtension> extensions;
    return extensions;
}

ServedBridge::ServedBridge(const GlobalOptions& options) {
    if (options.sim && !options.port.empty())
        throw UsageError("--sim and --port exclude each other");
    if (options.sim) {
#if KALO_HAVE_SIM
        // The simulation behind a link that follows it across an unplug and replug.
        bench_ = std::make_unique<SimulatedBench>();
#else
        throw ToolError("this build of kalo has no simulated bridge (--sim)");
#endif
    } else {
        PortChoice port = choosePort(options);
        bridge_ = port.number != 0 ? std::make_unique<kalo::Bridge>(port.number)
                                   : std::make_unique<kalo::Bridge>(port.path);
    }
}

ServedBridge::~ServedBridge() = default;

kalo::Bridge& ServedBridge::bridge() {
    return bench_ ? bench_->bridge() : *bridge_;
}

kalo::sim::SimulatedBridge* ServedBridge::simulated() {
#if KALO_HAVE_SIM
    return bench_ ? &bench_->simulation() : nullptr;
#else
    return nullptr;
#endif
}

std::string ServedBridge::describe() const {
    return bench_ ? std::string("the simulated bridge") : bridge_->devicePath();
}

namespace {

std::atomic<kalo::busserver::BusServer*> runningServer{nullptr};
std::atomic<bool> stopRequested{false};

extern "C" void stopServing(int) {
    stopRequested.store(true);
    if (auto* server = runningServer.load()) server->stop();
}

void serve(Context& context, const std::string& socketPath) {
    bool extensionServes = false;
    for (auto& extension : serveExtensions())
        if (extension.serves && extension.serves()) extensionServes = true;
    if (socketPath.empty() && !extensionServes)
        throw UsageError("--socket PATH is needed (or --http [ADDR:]PORT for the web panel)");
    ServedBridge bus(context.options);
    if (context.capture) bus.bridge().setExchangeObserver(context.capture->observer());
    std::unique_ptr<kalo::busserver::BusServer> socketServer;
    if (!socketPath.empty())
        socketServer = std::make_unique<kalo::busserver::BusServer>(bus.bridge(), socketPath);
    ServeContext serveContext{bus, socketServer.get()};
    std::vector<std::function<void()>> stops;
    for (auto& extension : serveExtensions())
        if (extension.start)
            if (auto stop = extension.start(serveContext)) stops.push_back(std::move(stop));

    runningServer = socketServer.get();
    stopRequested = false;
    struct sigaction action {};
    action.sa_handler = stopServing;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    if (!socketServer) {
        std::cerr << "kalo serve: serving " << bus.describe() << " (Ctrl-C ends)" << std::endl;
        while (!stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
        std::cerr << "kalo serve: stopped" << std::endl;
        return;
    }
    std::cerr << "kalo serve: serving " << bus.describe() << " on " << socketPath
              << " (Ctrl-C ends)" << std::endl;
    socketServer->run();
    runningServer = nullptr;
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
    std::cerr << "kalo serve: stopped after " << socketServer->requestCount() << " requests"
              << std::endl;
}

RegisterCommand registration([](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "serve",
        "Serve the bridge's bus to other programs on a Unix socket (kalo run --socket PATH, or "
        "libkalo_i2cdev.so), one transaction at a time, in order, and with --http the web "
        "panel in a browser; in the foreground");
    static std::string socketPath;
    cmd->add_option("--socket,-s", socketPath,
                    "The socket file to listen on (needed unless --http serves the web panel)")
        ->type_name("PATH");
    for (auto& extension : serveExtensions())
        if (extension.addOptions) extension.addOptions(*cmd);
    cmd->callback([&action] { action = [](Context& context) { serve(context, socketPath); }; });
});

}  // namespace

}  // namespace kalo::tool
