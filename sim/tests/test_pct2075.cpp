// The PCT2075 model, driven with raw bridge commands, against the data sheet: power-up values,
// the formats' examples, the pointer kept, T_IDLE, shutdown and the OS output.

#include <gtest/gtest.h>

#include "RawClient.h"
#include "kalo_sim/Pct2075Model.h"
#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kAddress = 0x37;

std::uint16_t word(const Bytes& b) {
    return b.size() == 2 ? static_cast<std::uint16_t>((b[0] << 8) | b[1]) : 0xDEAD;
}

// A bridge with one PCT2075, its chip time held still from a power-up.
struct Pct2075Bench {
    Pct2075Bench()
        : bridge(SimulatedBridge::Builder().withChip("pct2075", kAddress).build()),
          client(bridge->devicePath()),
          chip(bridge->chip<Pct2075Model>(kAddress)) {
        bridge->holdTime();
        chip.powerCycle();
    }
    std::uint16_t read16(std::uint8_t pointer) {
        return word(client.readFrom(kAddress, {pointer}, 2));
    }
    std::uint8_t read8(std::uint8_t pointer) {
        return client.readFrom(kAddress, {pointer}, 1).at(0);
    }
    void period() { bridge->advanceTime(SimClock::ChipDuration(100)); }

    std::unique_ptr<SimulatedBridge> bridge;
    RawClient client;
    Pct2075Model& chip;
};

TEST(Pct2075Model, PowersUpWithTheDataSheetsValues) {
    Pct2075Bench b;
    EXPECT_EQ(b.read16(0x00), 0x0000) << "no conversion yet";
    EXPECT_EQ(b.read8(0x01), 0x00);
    EXPECT_EQ(b.read16(0x02), 0x4B00) << "T_HYST 75 degC";
    EXPECT_EQ(b.read16(0x03), 0x5000) << "T_OS 80 degC";
    EXPECT_EQ(b.read8(0x04), 0x01) << "T_IDLE 100 ms";
    b.period();
    EXPECT_EQ(b.read16(0x00), 0x1900) << "25 degC after the first period";
}

TEST(Pct2075Model, TemperaturesOfTheDataSheet) {
    Pct2075Bench b;
    const struct {
        double celsius;
        std::uint16_t raw;
    } kTemperatures[] = {{25.125, 0x1920}, {-25.0, 0xE700}, {-0.125, 0xFFE0},
                         {125.0, 0x7D00},  {-55.0, 0xC900}, {25.1, 0x1900}};
    for (const auto& t : kTemperatures) {
        b.chip.setTemperature(t.celsius);
        b.period();
        EXPECT_EQ(b.read16(0x00), t.raw) << t.celsius;
    }
}

TEST(Pct2075Model, KeepsThePointerBetweenTransactions) {
    Pct2075Bench b;
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x03, 0xF5, 0xFF}));  // T_OS -10.5, bits 6..0 dropped
    EXPECT_EQ(word(b.client.readFrom(kAddress, {}, 2)), 0xF580) << "a read without a pointer";
    EXPECT_EQ(word(b.client.readFrom(kAddress, {}, 2)), 0xF580) << "and again";
    EXPECT_EQ(b.client.readFrom(kAddress, {}, 1), Bytes{0xF5}) << "one byte: the MSB";
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x04}));
    EXPECT_EQ(b.client.readFrom(kAddress, {}, 1), Bytes{0x01});
    EXPECT_EQ(b.chip.pointer(), 0x04);
}

TEST(Pct2075Model, RefusesWhatTheChipHasNot) {
    Pct2075Bench b;
    EXPECT_FALSE(b.client.writeTo(kAddress, {0x05})) << "no register 0x05";
    EXPECT_FALSE(b.client.writeTo(kAddress, {0x00, 0x12})) << "the temperature is read-only";
    EXPECT_FALSE(b.client.writeTo(kAddress, {0x01, 0x00, 0x00})) << "one byte of configuration";
    EXPECT_TRUE(b.client.writeTo(kAddress, {0x01, 0xFF}));
    EXPECT_EQ(b.read8(0x01), 0x1F) << "reserved bits read 0";
}

TEST(Pct2075Model, ConvertsOnceASamplingPeriod) {
    Pct2075Bench b;
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x04, 0x1F}));  // 3100 ms
    b.period();                                             // the conversion already due
    EXPECT_EQ(b.read16(0x00), 0x1900);
    b.chip.setTemperature(30);
    b.bridge->advanceTime(SimClock::ChipDuration(3099));
    EXPECT_EQ(b.read16(0x00), 0x1900) << "not yet";
    b.bridge->advanceTime(SimClock::ChipDuration(1));
    EXPECT_EQ(b.read16(0x00), 0x1E00);
}

TEST(Pct2075Model, ShutDownItKeepsItsLastTemperature) {
    Pct2075Bench b;
    b.period();
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x01, 0x01}));
    b.chip.setTemperature(40);
    b.bridge->advanceTime(SimClock::ChipDuration(1000));
    EXPECT_EQ(b.read16(0x00), 0x1900);
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x02, 0x1E, 0x00})) << "registers stay writable";
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x01, 0x00}));
    b.period();
    EXPECT_EQ(b.read16(0x00), 0x2800) << "converting again";
}

TEST(Pct2075Model, ComparatorModeFollowsTheFaultQueue) {
    Pct2075Bench b;
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x03, 0x1E, 0x00}));  // T_OS 30
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x02, 0x19, 0x00}));  // T_HYST 25
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x01, 0x08}));        // 2 faults, active low
    b.chip.setTemperature(30.5);
    b.period();
    EXPECT_FALSE(b.chip.osActive()) << "one fault";
    b.period();
    EXPECT_TRUE(b.chip.osActive()) << "two in a row";
    EXPECT_FALSE(b.chip.osHigh()) << "active low";
    b.read16(0x00);
    EXPECT_TRUE(b.chip.osActive()) << "a read does not release the comparator";
    b.chip.setTemperature(27);  // between T_HYST and T_OS: held
    b.period();
    b.period();
    EXPECT_TRUE(b.chip.osActive());
    b.chip.setTemperature(24.875);
    b.period();
    EXPECT_TRUE(b.chip.osActive());
    b.period();
    EXPECT_FALSE(b.chip.osActive()) << "released after two below T_HYST";
    EXPECT_TRUE(b.chip.osHigh());
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x01, 0x0C}));  // active high
    EXPECT_FALSE(b.chip.osHigh());
}

TEST(Pct2075Model, InterruptModeIsReleasedByARead) {
    Pct2075Bench b;
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x03, 0x1E, 0x00}));  // T_OS 30
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x02, 0x19, 0x00}));  // T_HYST 25
    ASSERT_TRUE(b.client.writeTo(kAddress, {0x01, 0x02}));        // interrupt, 1 fault
    b.chip.setTemperature(31);
    b.period();
    EXPECT_TRUE(b.chip.osActive()) << "above T_OS";
    b.read8(0x01);
    EXPECT_FALSE(b.chip.osActive()) << "released by a read of any register";
    b.period();
    b.period();
    EXPECT_FALSE(b.chip.osActive()) << "still hot: the next event is a fall below T_HYST";
    b.chip.setTemperature(24);
    b.period();
    EXPECT_TRUE(b.chip.osActive()) << "below T_HYST";
    b.read16(0x00);
    EXPECT_FALSE(b.chip.osActive());
}

TEST(Pct2075Model, IsPlacedOnlyWhereItsPinsCanPutIt) {
    for (int address : {0x28, 0x2F, 0x35, 0x37, 0x48, 0x4F, 0x70, 0x77})
        EXPECT_NO_THROW(SimulatedBridge::Builder()
                            .inMemory()
                            .withChip("pct2075", static_cast<std::uint8_t>(address))
                            .build())
            << int(address);
    for (int address : {0x30, 0x34, 0x40, 0x50, 0x6F})
        EXPECT_THROW(SimulatedBridge::Builder()
                         .inMemory()
                         .withChip("pct2075", static_cast<std::uint8_t>(address))
                         .build(),
                     std::invalid_argument)
            << int(address);
}

}  // namespace
}  // namespace kalo::sim::testing
