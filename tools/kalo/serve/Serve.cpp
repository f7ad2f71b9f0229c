// `kalo serve`: the bus server in the foreground. One process owns the bridge and serves its
// transactions to any number of programs on a Unix socket (kalo run, or libkalo_i2cdev.so
// preloaded by hand); Ctrl-C or SIGTERM ends it and removes the socket.

#include "serve/Serve.h"

#include <grp.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "app/Capture.h"
#include "app/PipelineOption.h"
#include "app/RecoverAfter.h"
#include "app/SimulatedBench.h"
#include "kalo/ServedBridges.h"
#include "kalo_busserver/BusServer.h"

#if KALO_HAVE_SIM
#include "kalo_sim/SimulatedBridge.h"
#else
namespace kalo::sim {
// Without the simulation, an empty type keeps the signature of simulated() valid; that method then
// returns null.
class SimulatedBridge {};
}  // namespace kalo::sim
#endif

namespace kalo::tool {

// A static inside the function is made at the first call, so extensions can register from the
// static initialisers of other files, whatever order those run in.
std::vector<ServeExtension>& serveExtensions() {
    static std::vector<ServeExtension> extensions;
    return extensions;
}

ServedBridge::ServedBridge(const GlobalOptions& options, std::string logName) {
    if (options.sim && !options.port.empty())
        throw UsageError("--sim and --port exclude each other");
    // The tool's pipeline, as for its own commands: every client's transactions get it.
    const kalo::Bridge::Options pipeline = pipelineOptions(options);
    if (options.sim) {
#if KALO_HAVE_SIM
        // The simulation behind a link that follows it across an unplug and replug.
        bench_ = std::make_unique<SimulatedBench>(options, pipeline);
#else
        throw ToolError("this build of kalo has no simulated bridge (--sim)");
#endif
    } else {
        PortChoice port = choosePort(options);
        bridge_ = port.number != 0 ? std::make_unique<kalo::Bridge>(port.number, pipeline)
                                   : std::make_unique<kalo::Bridge>(port.path, pipeline);
    }
    sayPipeline("kalo", bridge(), pipeline, options);
    keeper_ = std::make_unique<BridgeKeeper>(
        bridge(), describe(), transfers(), exchanges(),
        [logName](const std::string& line) { std::cerr << logName << ": " << line << std::endl; });
}

ServedBridge::~ServedBridge() {
    keeper_.reset();
    poller_.reset();
    if (observingTransfers_) bridge().setTransferObserver({});
    if (observingExchanges_) bridge().setExchangeObserver({});
}

// The first call takes the bridge's only transfer slot for the fan-out, and the flag keeps later
// calls from setting it again. The destructor reads the same flag to know whether there is
// something to detach.
kalo::ObserverFanOut<kalo::TransferRecord>& ServedBridge::transfers() {
    if (!observingTransfers_) bridge().setTransferObserver(transfers_.observer());
    observingTransfers_ = true;
    return transfers_;
}

kalo::ObserverFanOut<kalo::ExchangeRecord>& ServedBridge::exchanges() {
    if (!observingExchanges_) bridge().setExchangeObserver(exchanges_.observer());
    observingExchanges_ = true;
    return exchanges_;
}

// Only the first caller's options count: later calls get the existing poller and their `options`
// are ignored.
kalo::poll::ChipPoller& ServedBridge::poller(const kalo::poll::PollOptions& options) {
    if (!poller_) poller_ = std::make_unique<kalo::poll::ChipPoller>(bridge(), options);
    return *poller_;
}

void ServedBridge::startPolling() {
    // Without a front end that asked for the poller there is nothing to start.
    if (poller_) poller_->start();
}

kalo::busserver::BusServer::Limits ServedBridge::serverLimits() {
    kalo::busserver::BusServer::Limits limits;
    // Every command waits for the adapter's latency timer, and the bridge's own time.
    limits.commandCost = std::chrono::microseconds(1000 + 1000 * bridge().latencyTimer());
    return limits;
}

kalo::ObserverFanOut<kalo::ExchangeRecord>::Subscription ServedBridge::serveThrough(
    kalo::busserver::BusServer& server) {
    // Asked on the calling thread: true on the server's bus thread alone, so the poll loops and
    // the panel, on the same handle, are never interrupted by it.
    bridge().setInterruptCheck(&kalo::busserver::BusServer::transactionAbandoned);
    return exchanges().add(
        [&server](const kalo::ExchangeRecord& r) { server.commandTook(r.duration); });
}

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

std::string ServedBridge::registeredName() const {
    return bench_ ? std::string(kalo::kSimulatedBridgeName) : bridge_->devicePath();
}

std::string ServedBridge::describe() const {
    return bench_ ? std::string("the simulated bridge") : bridge_->devicePath();
}

namespace {

// What the signal handler shares with serve(). The pointer is null when only extensions serve;
// stopRequested is what ends the wait in that case.
std::atomic<kalo::busserver::BusServer*> runningServer{nullptr};
std::atomic<bool> stopRequested{false};

extern "C" void stopServing(int) {
    stopRequested.store(true);
    if (auto* server = runningServer.load()) server->stop();
}

// The group of --group: a name, or a number.
std::optional<gid_t> groupNamed(const std::string& name) {
    // No --group gives an empty optional, which serve() passes on as the socket's access.
    if (name.empty()) return std::nullopt;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // A group's name is tried before the number, so a group that is itself called "100" wins over
    // gid 100. The gid is returned by value, as `entry` and `buffer` end with this function.
    if (found != nullptr) return found->gr_gid;
    // At most nine digits, so the largest number, 999999999, fits both stoul and a 32-bit gid_t.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        name.size() < 10)
        return static_cast<gid_t>(std::stoul(name));
    throw UsageError("--group " + name + ": no such group on this machine" +
                     (error != 0 ? std::string(" (") + std::strerror(error) + ")" : ""));
}

// A server with an event loop may hold as many clients as it has file descriptors: the soft
// limit is raised to the hard one, which its user may do.
void allowEveryDescriptor() {
    // Failure is not reported: the server then runs with the limit it had.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void serve(Context& context, std::string socketPath, const std::string& groupName,
           int recoverAfter) {
    bool extensionServes = false;
    for (auto& extension : serveExtensions())
        if (extension.serves && extension.serves()) extensionServes = true;
    if (!groupName.empty() && socketPath.empty())
        throw UsageError(
            "--group is for the socket of --socket (the default socket's folder is this user's "
            "alone)");
    kalo::busserver::BusServer::Access access{groupNamed(groupName)};
    ServedBridge bus(context.options);
    kalo::ObserverFanOut<kalo::ExchangeRecord>::Subscription capturing;
    if (context.capture) capturing = bus.exchanges().add(context.capture->observer());
    // With neither --socket nor another way to serve, the default socket, registered under the
    // device's identity, where every program of this user that opens the device finds it.
    if (socketPath.empty() && !extensionServes)
        socketPath = kalo::servedBridgeSocket(bus.registeredName(), true);
    RecoveringBus served(bus.bridge(), recoverAfter, [](const kalo::BusRecovery& recovery) {
        std::cerr << "kalo serve: transactions kept failing; bus recovery: "
                  << (recovery.freed ? "the bus is free" : "still held") << " after "
                  << recovery.attempts << " attempt(s)" << std::endl;
    });
    std::unique_ptr<kalo::busserver::BusServer> socketServer;
    kalo::ObserverFanOut<kalo::ExchangeRecord>::Subscription measuring;  // ends before the server
    if (!socketPath.empty()) {
        allowEveryDescriptor();
        socketServer = std::make_unique<kalo::busserver::BusServer>(served, socketPath,
                                                                    bus.serverLimits(), access);
        measuring = bus.serveThrough(*socketServer);
    }
    ServeContext serveContext{bus, socketServer.get()};
    std::vector<std::function<void()>> stops;
    for (auto& extension : serveExtensions())
        if (extension.start)
            if (auto stop = extension.start(serveContext)) stops.push_back(std::move(stop));
    // Every front end listens by now: none misses the first readings.
    bus.startPolling();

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
    measuring.reset();
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
    std::cerr << "kalo serve: stopped after " << socketServer->requestCount() << " requests";
    if (auto refused = socketServer->refusedCount())
        std::cerr << " (" << refused << " connection" << (refused == 1 ? "" : "s")
                  << " refused: another user, or past the limit of file descriptors)";
    std::cerr << std::endl;
}

RegisterCommand registration("serve", [](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand(
        "serve",
        "Serve the bridge's bus to other programs on a Unix socket (kalo run --socket PATH, or "
        "libkalo_i2cdev.so), one transaction at a time, in order, and with --http the web "
        "panel in a browser; in the foreground");
    static std::string socketPath;
    cmd->add_option("--socket,-s", socketPath,
                    "The socket file to listen on (default, without --http: the device's own in "
                    "$XDG_RUNTIME_DIR/kalo, where programs that open the device find it)")
        ->type_name("PATH");
    static std::string groupName;
    cmd->add_option("--group,-g", groupName,
                    "Let this group's members use the socket too (0660, this group's); without "
                    "it the socket is 0600 and only this user and root are served")
        ->type_name("NAME");
    static int recoverAfter = 0;
    addRecoverAfterOption(*cmd, recoverAfter);
    for (auto& extension : serveExtensions())
        if (extension.addOptions) extension.addOptions(*cmd);
    cmd->footer(footerWith(
        "Served on its default socket, the bridge stays reachable: the tool's commands, kalo run, "
        "kalo.SMBus and kalo.Bridge transfers on the same device go through the server without "
        "being told (the bus primitives and the cls*_v100 classes are told it is served). "
        "kalo --sim serve is one simulated bridge that lasts, on $XDG_RUNTIME_DIR/kalo/sim.sock "
        "for kalo run --socket."));
    cmd->callback([&action] {
        action = [](Context& context) { serve(context, socketPath, groupName, recoverAfter); };
    });
});

}  // namespace

}  // namespace kalo::tool
