#pragma once

// The simulated bench behind `kalo serve --sim`: the simulated bridge with the default chips, a
// kalo::Bridge on it, and the controls the web panel offers for it (set a temperature, a voltage,
// a port's outside levels; unplug and plug in again; look at what the chips hold).
//
// The Bridge opens a link in a private directory that points at the bridge's pseudo-terminal,
// as /dev/serial/by-id/ points at a USB adapter: a reconnected simulation gets a new terminal,
// and the link follows it, so Bridge::reopen() finds it as it would find a replugged adapter.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kalo/Bridge.h"

namespace kalo::sim {
class SimulatedBridge;
}

namespace CLI {
class App;
}

namespace kalo::tool {

struct GlobalOptions;

/// --sim-chip TYPE@ADDR and --sim-sense ADDR:QUANTITY=VALUE, the simulated bench of --sim as
/// kalo-sim's --chip and --sense give it; each value is checked as it is read.
void addSimulatedBenchOptions(CLI::App& app, GlobalOptions& options);

/// The simulated bridge of --sim: the chips of --sim-chip (else the default bench), sensing what
/// --sim-sense says, at a time scale of 0.1. Throws UsageError for a chip that cannot sit where
/// it is given or a sensed value its chip does not take.
/// With --sim-replay FILE, the bus of a recording in place of the chips (kalo_sim's ReplayModel,
/// --strict to expect it transaction by transaction); ToolError for one that cannot be read.
std::unique_ptr<kalo::sim::SimulatedBridge> startSimulation(const GlobalOptions& options);

/// Ends the replays this process made (reporting what a strict one missed); false when a strict
/// replay went another way than its recording.
bool finishReplays();

class SimulatedBench {
  public:
    /// The simulation of `sim` (startSimulation()); the Bridge opens with `options` (its
    /// pipeline).
    explicit SimulatedBench(const GlobalOptions& sim, kalo::Bridge::Options options = {});
    ~SimulatedBench();
    SimulatedBench(const SimulatedBench&) = delete;
    SimulatedBench& operator=(const SimulatedBench&) = delete;

    kalo::Bridge& bridge() { return *bridge_; }
    kalo::sim::SimulatedBridge& simulation() { return *sim_; }
    /// The link the Bridge opened (stays the same across reconnects).
    const std::string& linkPath() const { return link_; }

    /// {"action": "temperature"|"volts"|"levels", "address", "value"}, {"action": "hangUp"},
    /// {"action": "reconnect"}, {"action": "inspect"}. Throws std::invalid_argument.
    nlohmann::json control(const nlohmann::json& request);

  private:
    void pointLink();

    std::string directory_;
    std::string link_;
    std::unique_ptr<kalo::sim::SimulatedBridge> sim_;
    std::unique_ptr<kalo::Bridge> bridge_;
};

}  // namespace kalo::tool
