#pragma once

// The demo is a tour of the bus, one stop per chip. Each stop lives in its own file and registers
// itself with KALO_DEMO_STOP; the demo runs the stops in order of their number.

#include <functional>
#include <string>
#include <vector>

namespace kalo::sim {
class SimulatedBridge;
}

namespace kalo::demo {

struct Context {
    /// The in-process simulated bridge, to set what the chips sense (temperatures, voltages,
    /// pin levels) before reading them through the library.
    kalo::sim::SimulatedBridge& bridge;
};

struct Stop {
    int order;
    std::string title;
    std::function<void(Context&)> run;
};

std::vector<Stop>& stops();

struct StopRegistration {
    StopRegistration(int order, std::string title, std::function<void(Context&)> run) {
        stops().push_back({order, std::move(title), std::move(run)});
    }
};

}  // namespace kalo::demo

#define KALO_DEMO_CONCAT2(a, b) a##b
#define KALO_DEMO_CONCAT(a, b) KALO_DEMO_CONCAT2(a, b)
/// KALO_DEMO_STOP(20, "DS1631 thermometer at 0x48") { ... uses `context` ... }
#define KALO_DEMO_STOP(order, title)                                                        \
    static void KALO_DEMO_CONCAT(demoStop, __LINE__)(::kalo::demo::Context & context);      \
    static ::kalo::demo::StopRegistration KALO_DEMO_CONCAT(demoStopRegistration, __LINE__)( \
        order, title, KALO_DEMO_CONCAT(demoStop, __LINE__));                                \
    static void KALO_DEMO_CONCAT(demoStop,                                                  \
                                 __LINE__)([[maybe_unused]] ::kalo::demo::Context & context)
