// The session: the bridge every command of one run shares, real or simulated, opened at its first
// use.

#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/PipelineOption.h"
#include "app/SimulatedBench.h"
#include "app/Tool.h"
#include "app/Trace.h"
#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "kalo/clsSerialPort_v100.h"

#if KALO_HAVE_SIM
#include "kalo_sim/SimulatedBridge.h"
#include "kalo_simport/SimulatedPort.h"
#else
namespace kalo::sim {
class SimulatedBridge {};
}  // namespace kalo::sim
namespace kalo::simport {
class SimulatedPort {};
}  // namespace kalo::simport
#endif

namespace kalo::tool {

Session::Session(const GlobalOptions& options, TraceRecorder& trace)
    : options_(options), trace_(trace) {}

Session::~Session() {
    // The bridge first, while the simulated bridge still holds its line.
    channel_.reset();
    bridge_.reset();
    simPort_.reset();
    sim_.reset();
}

std::string latencyTimerHint(const std::string& name, unsigned milliseconds) {
    return "each exchange may wait up to " + std::to_string(milliseconds) +
           " ms; lower the timer with: echo 1 | sudo tee /sys/class/tty/" + name +
           "/device/latency_timer  (or for good: the udev rule 60-kalo-serial.rules, installed "
           "with the library in " KALO_UDEV_RULES_DIR ")";
}

namespace {

// Said once a process: a latency timer this user may not lower makes every round trip slow.
void warnOfSlowLatency(const kalo::Bridge& bridge) {
    static bool said = false;
    if (said || bridge.lowLatency()) return;
    said = true;
    std::string path = bridge.devicePath();
#if !defined(_WIN32)  // a COM port has no link to follow
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
#endif
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::cerr << "kalo: " << path << " has a latency timer of " << bridge.latencyTimer()
              << " ms that this user may not lower: "
              << latencyTimerHint(name, bridge.latencyTimer()) << "\n";
}

}  // namespace

kalo::Bridge& Session::bridge(bool simWhenNoPort) {
    if (!bridge_) {
        const kalo::Bridge::Options bridgeChoice = pipelineOptions(options_);
        const bool useSim = options_.sim || (simWhenNoPort && options_.port.empty());
        if (useSim && !options_.port.empty())
            throw UsageError("--sim and --port exclude each other");
        if (useSim) {
#if KALO_HAVE_SIM
            sim_ = startSimulation(options_);
            simPort_ = std::make_unique<kalo::simport::SimulatedPort>(*sim_);
            port_ = {0, simPort_->name(), std::nullopt};
            bridge_ = std::make_unique<kalo::Bridge>(port_.path, bridgeChoice);
            // As on a board powered a moment ago: the converters have finished their first
            // conversions (a few milliseconds of chip time at this scale).
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
#else
            throw ToolError("this build of kalo has no simulated bridge (--sim)");
#endif
        } else {
            port_ = choosePort(options_);
            bridge_ = port_.number != 0 ? std::make_unique<kalo::Bridge>(port_.number, bridgeChoice)
                                        : std::make_unique<kalo::Bridge>(port_.path, bridgeChoice);
        }
        warnOfSlowLatency(*bridge_);
        sayPipeline("kalo", *bridge_, bridgeChoice, options_);
    }
    // Again at each use: a command may have set an observer of its own for a while.
    bridge_->setExchangeObserver(trace_.observer());
    return *bridge_;
}

kalo::I2cBus& Session::bus(bool simWhenNoPort) {
    kalo::Bridge& opened = bridge(simWhenNoPort);
    if (!port_.channel) return opened;
    if (!channel_) channel_ = std::make_unique<kalo::MuxedBus>(opened, *port_.channel);
    return *channel_;
}

void Session::reopen() {
    if (bridge_) bridge_->reopen();
}

std::string Session::devicePath() const {
    if (bridge_) return bridge_->devicePath();
    if (port_.number != 0) return kalo::CommunicationPortDevicePath(port_.number);
    return port_.path;
}

json Session::describe() const {
    json j;
    j["simulated"] = simulated();
    if (port_.number != 0) j["port"] = port_.number;
    if (port_.number != 0 || !port_.path.empty()) j["device"] = devicePath();
    if (port_.channel)
        j["channel"] = {{"mux", hexByte(port_.channel->muxAddress)},
                        {"channel", port_.channel->channel}};
    if (bridge_) j["pipeline"] = bridge_->pipelineDepth();
    return j;
}

}  // namespace kalo::tool
