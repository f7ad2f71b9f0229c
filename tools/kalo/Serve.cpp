// `kalo serve`: the bus server in the foreground. One process owns the bridge and serves its
// transactions to any number of programs on a Unix socket (kalo run, or libkalo_i2cdev.so
// preloaded by hand); Ctrl-C or SIGTERM ends it and removes the socket.

#include "Serve.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "kalo_busserver/BusServer.h"

#if KALO_HAVE_SIM
#include "kalo_sim/SimulatedBridge.h"
#else
namespace kalo::sim {
// Gives the type a definition in a build without the simulator, so that code which destroys a
// pointer to it still compiles. The constructor below throws for --sim in such a build.
class SimulatedBridge {};
}  // namespace kalo::sim
#endif

namespace kalo::tool {

// A static inside the function is built on the first call, so registrations made during static
// initialisation in other source files find the list ready, whatever order those files are
// initialised in.
std::vector<ServeExtension>& serveExtensions() {
    static std::vector<ServeExtension> extensions;
    return extensions;
}

// Needs exactly one of --sim and --port. A port made of digits only is a port number, anything
// else a device path: "3" opens port 3, "/dev/ttyUSB0" opens that path.
ServedBridge::ServedBridge(const GlobalOptions& options) {
    if (options.sim && !options.port.empty())
        throw UsageError("--sim and --port exclude each other");
    if (options.sim) {
#if KALO_HAVE_SIM
        sim_ = kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.1).build();
        bridge_ = std::make_unique<kalo::Bridge>(sim_->devicePath());
        // As on a board powered a moment ago: the converters have their first results.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
#else
        throw ToolError("this build of kalo has no simulated bridge (--sim)");
#endif
    } else if (options.port.empty()) {
        throw UsageError("no bridge given: use --port N|PATH, or --sim for the simulated one");
    } else if (options.port.find_first_not_of("0123456789") == std::string::npos) {
        long long n = parseInteger(options.port, "--port");
        // The range is checked before the narrowing cast, as 256 would otherwise wrap to 0.
        if (n < 1 || n > 255)
            throw UsageError("--port " + options.port + ": port numbers are 1 to 255");
        bridge_ = std::make_unique<kalo::Bridge>(static_cast<std::uint8_t>(n));
    } else {
        bridge_ = std::make_unique<kalo::Bridge>(options.port);
    }
}

ServedBridge::~ServedBridge() {
    bridge_.reset();  // before the simulated bridge it talks to
    sim_.reset();
}

std::string ServedBridge::describe() const {
    return sim_ ? std::string("the simulated bridge") : bridge_->devicePath();
}

namespace {

// Lets the signal handler, which takes no context argument, reach the server that lives on the
// stack of serve(). It is null whenever there is no server to stop.
std::atomic<kalo::busserver::BusServer*> runningServer{nullptr};

extern "C" void stopServing(int) {
    if (auto* server = runningServer.load()) server->stop();
}

void serve(Context& context, const std::string& socketPath) {
    ServedBridge bus(context.options);
    // Declared after bus, so it is destroyed before the bridge it uses.
    kalo::busserver::BusServer server(bus.bridge(), socketPath);
    ServeContext serveContext{bus, server};
    // Holds the stop functions of the extensions that returned one; an extension may lack a start
    // function or return an empty stop.
    std::vector<std::function<void()>> stops;
    for (auto& extension : serveExtensions())
        if (extension.start)
            if (auto stop = extension.start(serveContext)) stops.push_back(std::move(stop));

    // Set before the handlers are installed, so a signal they catch finds the server.
    runningServer = &server;
    struct sigaction action {};
    action.sa_handler = stopServing;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::cerr << "kalo serve: serving " << bus.describe() << " on " << socketPath
              << " (Ctrl-C ends)" << std::endl;
    // Blocks here until the server is stopped, normally by stopServing.
    server.run();
    // The handlers stay installed after this point. With the pointer cleared, a late second Ctrl-C
    // does nothing instead of reaching a server about to be destroyed.
    runningServer = nullptr;
    // Extensions stop in the reverse order of their start, while bus and server still exist.
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
    std::cerr << "kalo serve: stopped after " << server.requestCount() << " requests" << std::endl;
}

RegisterCommand registration([](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "serve",
        "Serve the bridge's bus to other programs on a Unix socket, in the foreground "
        "(kalo run --socket PATH, or libkalo_i2cdev.so): one transaction at a time, in order");
    // Static, because the option writes to it during parsing, after this function has returned,
    // and the capture-less action reads it later.
    static std::string socketPath;
    cmd->add_option("--socket,-s", socketPath, "The socket file to listen on")
        ->required()
        ->type_name("PATH");
    for (auto& extension : serveExtensions())
        if (extension.addOptions) extension.addOptions(*cmd);
    cmd->callback([&action] { action = [](Context& context) { serve(context, socketPath); }; });
});

}  // namespace

}  // namespace kalo::tool
