// Every SMBus transfer, with and without PEC, end to end against the simulated bridge's generic
// register chip over a real pseudo-terminal; and the Bridge's probes against the default chips.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <memory>

#include "kalo/Bridge.h"
#include "kalo/SMBus.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::test {
namespace {

constexpr std::uint8_t kChip = 0x30;
using Bytes = std::vector<std::uint8_t>;

class SmbusOnSimulator : public ::testing::TestWithParam<bool> {
  protected:
    SmbusOnSimulator()
        : chip(std::make_shared<sim::RegisterChipModel>()),
          simulated(sim::SimulatedBridge::Builder().withChip(chip, kChip).timeScale(0.01).build()),
          bridge(simulated->devicePath()),
          smbus(bridge, GetParam()) {
        chip->pec(GetParam());
    }

    std::shared_ptr<sim::RegisterChipModel> chip;
    std::unique_ptr<sim::SimulatedBridge> simulated;
    Bridge bridge;
    SMBus smbus;
};

TEST_P(SmbusOnSimulator, ByteAndWordTransfersReachTheRegisters) {
    smbus.writeByteData(kChip, 0x10, 0xA5);
    EXPECT_EQ(chip->reg(0x10), 0xA5);
    EXPECT_EQ(smbus.readByteData(kChip, 0x10), 0xA5);

    smbus.writeWordData(kChip, 0x20, 0xBEEF);
    EXPECT_EQ(chip->reg(0x20), 0xEF);  // little-endian: the low byte first
    EXPECT_EQ(chip->reg(0x21), 0xBE);
    chip->setReadLength(0x20, 2);
    EXPECT_EQ(smbus.readWordData(kChip, 0x20), 0xBEEF);

    smbus.sendByte(kChip, 0x40);  // sets the pointer
    chip->setReg(0x40, 0x77);
    EXPECT_EQ(smbus.receiveByte(kChip), 0x77);
    EXPECT_EQ(chip->pecErrors(), 0);
}

TEST_P(SmbusOnSimulator, BlockTransfersAndProcessCalls) {
    chip->setBlock(0x50, {1, 2, 3});
    EXPECT_EQ(smbus.readBlockData(kChip, 0x50), (Bytes{1, 2, 3}));
    smbus.writeBlockData(kChip, 0x50, Bytes{9, 8, 7, 6});
    EXPECT_EQ(chip->block(0x50), (Bytes{9, 8, 7, 6}));

    chip->setProcessCall(
        0x60, [](std::uint8_t, std::uint16_t v) { return static_cast<std::uint16_t>(v + 1); });
    EXPECT_EQ(smbus.processCall(kChip, 0x60, 0x12FF), 0x1300);

    chip->setBlockProcessCall(0x70, [](std::uint8_t, std::span<const std::uint8_t> in) {
        return Bytes(in.rbegin(), in.rend());
    });
    EXPECT_EQ(smbus.blockProcessCall(kChip, 0x70, Bytes{1, 2, 3}), (Bytes{3, 2, 1}));
    EXPECT_EQ(chip->pecErrors(), 0);
}

TEST_P(SmbusOnSimulator, I2cBlockTransfersHaveAFixedLengthAndNoLengthByte) {
    chip->pec(false);  // I2C block transfers carry no PEC, whatever the setting
    smbus.writeI2cBlockData(kChip, 0x80, Bytes{0x11, 0x22, 0x33});
    EXPECT_EQ(chip->reg(0x80), 0x11);
    EXPECT_EQ(chip->reg(0x82), 0x33);
    EXPECT_EQ(smbus.readI2cBlockData(kChip, 0x80, 3), (Bytes{0x11, 0x22, 0x33}));
}

TEST_P(SmbusOnSimulator, ABadBlockLengthFromTheChipIsReportedAndTheBusStaysUsable) {
    chip->setBlock(0x50, Bytes(40, 0xEE));
    try {
        smbus.readBlockData(kChip, 0x50);
        ADD_FAILURE() << "a block of 40 bytes was taken";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), TRANSFER_BAD_BLOCK_LENGTH);
        EXPECT_EQ(e.source(), "SMBus: readBlockData");
    }
    smbus.writeByteData(kChip, 0x01, 0x02);
    EXPECT_EQ(chip->reg(0x01), 0x02);
}

INSTANTIATE_TEST_SUITE_P(Pec, SmbusOnSimulator, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "WithPec" : "WithoutPec"; });

TEST(SmbusPecOnSimulator, AMismatchedCodeIsCaughtBothWays) {
    auto chip = std::make_shared<sim::RegisterChipModel>();
    chip->pec(true);
    auto simulated = sim::SimulatedBridge::Builder().withChip(chip, kChip).timeScale(0.01).build();
    Bridge bridge(simulated->devicePath());
    // A host that sends no PEC to a chip that expects one: the write is dropped by the chip.
    SMBus plain(bridge, false);
    plain.writeByteData(kChip, 0x10, 0x42);
    EXPECT_EQ(chip->reg(0x10), 0x00);
    EXPECT_EQ(chip->pecErrors(), 1);
    // A chip that sends no PEC to a host that expects one: the last byte is taken as the code.
    chip->pec(false);
    chip->setReg(0x10, 0x42);
    SMBus checked(bridge, true);
    try {
        checked.readByteData(kChip, 0x10);
        ADD_FAILURE() << "the missing code went unnoticed";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), TRANSFER_PEC_MISMATCH);
    }
}

TEST(BridgeOnSimulator, ScanFindsTheDefaultChipsWithoutDisturbingTheEeprom) {
    auto simulated = sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.01).build();
    Bridge bridge(simulated->devicePath());
    EXPECT_EQ(bridge.scan(), (std::vector<std::uint8_t>{0x20, 0x38, 0x48, 0x49, 0x4A, 0x50, 0x51,
                                                        0x52, 0x53, 0x54, 0x55, 0x56, 0x57}));
    EXPECT_FALSE(bridge.probe(0x4C));
}

}  // namespace
}  // namespace kalo::test

#endif
