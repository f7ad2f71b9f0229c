// Mux channels end to end against the simulated TCA9548A: two chips at one address behind two
// channels read apart, and two threads on the two channels of one shared bridge never see the
// other's chip (the simulator's trace shows every transfer after its own channel's select).

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/MuxedBus.h"
#include "kalo/Probe.h"
#include "kalo/SMBus.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::test {
namespace {

constexpr std::uint8_t kMux = 0x70;
constexpr std::uint8_t kChip = 0x30;  // the same address behind both channels
constexpr std::uint8_t kRegister = 0x10;

class MuxOnSimulator : public ::testing::Test {
  protected:
    MuxOnSimulator() {
        left->setReg(kRegister, 0xA0);
        right->setReg(kRegister, 0xB1);
        simulated = sim::SimulatedBridge::Builder()
                        .withChip("tca9548a", kMux)
                        .withChip(left, sim::ChipAddress(kMux, 0, kChip))
                        .withChip(right, sim::ChipAddress(kMux, 1, kChip))
                        .withChip<sim::RegisterChipModel>(0x48)  // on the parent segment
                        .timeScale(0.01)
                        .trace([this](const sim::TraceEntry& entry) {
                            std::lock_guard lock(traceMutex);
                            trace.push_back(entry);
                        })
                        .build();
        bridge = std::make_unique<Bridge>(simulated->devicePath());
    }

    std::shared_ptr<sim::RegisterChipModel> left = std::make_shared<sim::RegisterChipModel>(),
                                            right = std::make_shared<sim::RegisterChipModel>();
    std::mutex traceMutex;
    std::vector<sim::TraceEntry> trace;
    std::unique_ptr<sim::SimulatedBridge> simulated;
    std::unique_ptr<Bridge> bridge;
};

TEST_F(MuxOnSimulator, EachChannelReadsItsOwnChipAndSeesTheParentSegment) {
    MuxedBus zero(*bridge, kMux, 0), one(*bridge, kMux, 1), two(*bridge, kMux, 2);
    EXPECT_EQ(SMBus(zero).readByteData(kChip, kRegister), 0xA0);
    EXPECT_EQ(SMBus(one).readByteData(kChip, kRegister), 0xB1);
    SMBus(zero).writeByteData(kChip, kRegister + 1, 0x55);
    EXPECT_EQ(left->reg(kRegister + 1), 0x55);
    EXPECT_EQ(right->reg(kRegister + 1), 0x00);
    // A channel's scan: its own chips and the parent segment's, the mux included; an empty
    // channel has the parent segment alone.
    EXPECT_EQ(scan(one), (std::vector<std::uint8_t>{kChip, 0x48, kMux}));
    EXPECT_EQ(scan(two), (std::vector<std::uint8_t>{0x48, kMux}));
    MuxedBus idleOff(*bridge, kMux, 1, MuxIdle::DeselectAll);
    EXPECT_EQ(SMBus(idleOff).readByteData(kChip, kRegister), 0xB1);
    EXPECT_EQ(scan(*bridge), (std::vector<std::uint8_t>{0x48, kMux}));  // nothing left selected
}

TEST_F(MuxOnSimulator, TwoThreadsOnTwoChannelsOfOneBridgeNeverSeeTheOthersChip) {
    Bridge second(simulated->devicePath());  // another handle on the device, as another library
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    auto reader = [&](I2cBus& parent, unsigned channel, std::uint8_t expected) {
        MuxedBus bus(parent, kMux, channel);
        SMBus smbus(bus);
        for (int i = 0; i < kRounds; ++i)
            if (smbus.readByteData(kChip, kRegister) != expected) ++wrong;
    };
    {
        std::jthread a(reader, std::ref(*bridge), 0u, std::uint8_t{0xA0});
        std::jthread b(reader, std::ref(second), 1u, std::uint8_t{0xB1});
    }
    EXPECT_EQ(wrong.load(), 0);

    // On the wire: each transfer to the chip follows a select of one channel, and the selects
    // alternate no more often than the transfers, as each skips a select of the channel it has.
    std::lock_guard lock(traceMutex);
    std::optional<std::uint8_t> selected;
    int selects = 0, transfers = 0;
    for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
        const auto& e = trace[i];
        // A send of the mux's write address, then the control byte.
        if (e.command.size() == 2 && e.command[0] == 0x91 && e.command[1] == 0xE0) {
            const auto& next = trace[i + 1];
            ASSERT_EQ(next.command.size(), 2u);
            selected = next.command[1];
            ++selects;
        }
        if (e.command.size() == 2 && e.command[0] == 0x91 && e.command[1] == (kChip << 1)) {
            ++transfers;
            ASSERT_TRUE(selected == 0x01 || selected == 0x02);
        }
    }
    EXPECT_EQ(transfers, 2 * kRounds);
    EXPECT_LE(selects, transfers);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
