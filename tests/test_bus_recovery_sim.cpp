// A slave left mid-byte holds SDA low: nothing but recovery frees the bus, end to end against the
// simulated bridge, through the Bridge, the tool's command and kalo-sim's commands.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include "kalo/kalo.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::test {
namespace {

TEST(BusRecovery, FreesASlaveThatHoldsSdaWhereABusResetCannot) {
    auto sim = sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.01).build();
    Bridge bridge(sim->devicePath());
    sim->holdSda(0x50);

    // While it holds: no START, no bus reset, no transaction.
    EXPECT_THROW(bridge.start(), Error);
    EXPECT_THROW(bridge.busReset(), Error);
    EXPECT_THROW(bridge.probe(0x48), Error);
    EXPECT_TRUE(sim->sdaHeld());

    const BusRecovery report = bridge.recoverBus();
    EXPECT_TRUE(report.freed);
    EXPECT_EQ(report.attempts, 1);
    EXPECT_FALSE(sim->sdaHeld());
    EXPECT_TRUE(bridge.probe(0x48));

    // On a free bus it costs a round and changes nothing.
    EXPECT_TRUE(bridge.recoverBus().freed);
    EXPECT_EQ(bridge.scan(), (std::vector<std::uint8_t>{0x20, 0x38, 0x48, 0x49, 0x4A, 0x50, 0x51,
                                                        0x52, 0x53, 0x54, 0x55, 0x56, 0x57}));
}

}  // namespace
}  // namespace kalo::test

#endif
