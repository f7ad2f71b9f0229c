// Probes apart from transfers in what a Bridge's transfer observer sees: a scan's address NACKs
// are answers ("nothing there"), and a counter of failed transfers must not take them for faults.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::test {
namespace {

struct Seen {
    bool probe;
    bool nack;
};

TEST(ProbeRecords, AScanIsProbesAndATransferIsNone) {
    auto sim = sim::SimulatedBridge::Builder().withDefaultChips().build();
    Bridge bridge(sim->devicePath());
    std::vector<Seen> seen;
    bridge.setTransferObserver([&](const TransferRecord& r) {
        seen.push_back({r.probe, r.error != nullptr && r.error->number() == TRANSFER_ADDRESS_NACK});
    });

    const auto answering = bridge.scan(0x08, 0x77);
    ASSERT_EQ(seen.size(), 0x70u);
    std::size_t nacks = 0;
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.probe);
        nacks += s.nack;
    }
    EXPECT_EQ(nacks, 0x70u - answering.size());

    // A transfer that looks like a probe (a one-byte read), a NACKed one and a single probe.
    seen.clear();
    std::array<std::uint8_t, 1> byte{};
    std::array read{I2cMessage::read(0x38, byte)};
    bridge.transfer(read);
    std::array absent{I2cMessage::read(0x11, byte)};
    EXPECT_THROW(bridge.transfer(absent), Error);
    EXPECT_FALSE(bridge.probe(0x11));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].probe);
    EXPECT_FALSE(seen[1].probe);
    EXPECT_TRUE(seen[1].nack);
    EXPECT_TRUE(seen[2].probe);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
