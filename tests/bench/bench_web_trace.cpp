// The panel's trace on a large transaction: 42 messages of 8 KiB written to an absent chip (the
// NACK of the first address ends it at once), through a Bridge that the panel observes beside
// one that nobody observes. The observer runs with the bridge's lock held; it copies a few bytes
// of each message and no more, so what the panel adds stays small whatever the messages hold.

#include <chrono>
#include <memory>
#include <vector>

#include "Measure.h"
#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_web/WebPanel.h"

namespace kalo::bench {
namespace {

#define KALO_BENCH(function, name) BENCHMARK(function)->Name(name)->UseRealTime()

void largeTransfer(benchmark::State& state, bool observed) {
    auto sim = kalo::sim::SimulatedBridge::Builder().build();
    kalo::Bridge bridge(sim->devicePath());
    std::unique_ptr<kalo::web::WebPanel> panel;
    if (observed) {
        kalo::web::WebPanelOptions options;
        options.pollInterval = std::chrono::hours(1);  // nothing else on the bus
        panel = std::make_unique<kalo::web::WebPanel>(bridge, options);
        panel->start();
    }
    std::vector<std::vector<std::uint8_t>> buffers(42, std::vector<std::uint8_t>(8192, 0x5A));
    std::vector<kalo::I2cMessage> messages;
    for (auto& b : buffers) messages.push_back(kalo::I2cMessage::write(0x10, b));
    measure(state, [&] {
        try {
            bridge.transfer(messages);
        } catch (const kalo::Error&) {
        }
    });
}

void unobserved(benchmark::State& state) {
    largeTransfer(state, false);
}
void observed(benchmark::State& state) {
    largeTransfer(state, true);
}

KALO_BENCH(unobserved, "trace/none/42 x 8 KiB to an absent chip");
KALO_BENCH(observed, "trace/panel/42 x 8 KiB to an absent chip");

}  // namespace
}  // namespace kalo::bench
