// The 24C32 driver and its chip type against the simulated bridge's 24C32 model: the whole array
// read as a reading's contents, memory changes written page by page with each write cycle
// polled, reads that roll over at the end.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <kalo_sim/kalo_sim.h>

#include <vector>

#include "kalo/Bridge.h"
#include "kalo/chips.h"

namespace kalo::test {
namespace {

using namespace kalo::chips;

constexpr std::uint8_t kEeprom = 0x53;

class Eeprom24c32OnTheSimulatedBridge : public ::testing::Test {
  protected:
    Eeprom24c32OnTheSimulatedBridge()
        : sim(sim::SimulatedBridge::Builder()
                  .withChip<sim::Eeprom24c32Model>(kEeprom)
                  .timeScale(0.01)
                  .build()),
          bridge(sim->devicePath()) {}
    sim::Eeprom24c32Model& model() { return sim->chip<sim::Eeprom24c32Model>(kEeprom); }

    std::unique_ptr<sim::SimulatedBridge> sim;
    Bridge bridge;
};

TEST_F(Eeprom24c32OnTheSimulatedBridge, MemoryWrittenPageByPageReadsBackWhole) {
    std::vector<std::uint8_t> bytes(70);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    changeChip(bridge, Eeprom24c32::type(), kEeprom, Change::memory(0x0FB0, bytes));
    EXPECT_EQ(model().writeCycles(), 3) << "0xFB0..0xFBF, 0xFC0..0xFDF, 0xFE0..0xFF5";

    const Reading r = readChip(bridge, Eeprom24c32::type(), kEeprom);
    ASSERT_EQ(r.contents.size(), 4096u);
    EXPECT_EQ(std::vector<std::uint8_t>(r.contents.begin() + 0xFB0, r.contents.begin() + 0xFF6),
              bytes);
    EXPECT_EQ(r.contents[0xFAF], 0xFF);
    EXPECT_EQ(r.contents[0xFF6], 0xFF);
    EXPECT_EQ(r.contents, model().contents());

    // The generic path refuses what does not fit, before the bus.
    EXPECT_THROW(changeChip(bridge, Eeprom24c32::type(), kEeprom, Change::memory(0x0FFF, {1, 2})),
                 Error);
    EXPECT_EQ(model().writeCycles(), 3);
}

TEST_F(Eeprom24c32OnTheSimulatedBridge, ReadsRollOverAndWriteProtectKeepsTheBytes) {
    Eeprom24c32 chip(bridge, kEeprom);
    chip.write(0x0FFF, 0xAB);
    chip.write(0x0000, 0xCD);
    std::uint8_t wrapped[3] = {};
    chip.read(0x0FFF, wrapped);
    EXPECT_EQ(wrapped[0], 0xAB);
    EXPECT_EQ(wrapped[1], 0xCD);
    EXPECT_EQ(wrapped[2], 0xFF);

    model().setWriteProtect(true);
    chip.write(0x0000, 0x00);  // acknowledged, not written, no write cycle to wait out
    EXPECT_EQ(chip.read(0x0000), 0xCD);
    model().setWriteProtect(false);
    chip.write(0x0000, 0x00);
    EXPECT_EQ(chip.read(0x0000), 0x00);
}

}  // namespace
}  // namespace kalo::test

#endif
