#pragma once

// The default chips on a simulated bridge in this process, and a Bridge on it: on its
// pseudo-terminal, or on Windows its line in memory.

#include <chrono>
#include <memory>
#include <thread>

#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simport/SimulatedPort.h"

namespace kalo::poll::testing {

struct SimulatedBench {
    std::unique_ptr<kalo::sim::SimulatedBridge> sim =
        kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.05).build();
    kalo::simport::SimulatedPort port{*sim};
    kalo::Bridge bridge{port.name()};

    /// Waits (generously: a loaded machine is slow) until `done` holds.
    template <class Condition>
    static bool eventually(Condition done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
};

}  // namespace kalo::poll::testing
