// One reading of each chip type through the chip layer: its values, its registers under the
// chip layer's names, and a failure that holds its error and nothing read.

#include <gtest/gtest.h>

#include <set>

#include "SimulatedBench.h"
#include "kalo/Error.h"
#include "kalo/chips/Catalog.h"
#include "kalo_poll/Reading.h"

namespace kalo::poll::testing {
namespace {

// The converter's supply, what its volts are computed for.
ReadOptions supply(double volts) {
    return {.settings = {{"ads1100", {{"supply", volts}}}}};
}

TEST(Readings, EveryTypeReadsItsValuesAndItsRegistersByTheirTableNames) {
    SimulatedBench bench;
    bench.sim->chip<kalo::sim::Ds1631Model>(0x48).setTemperature(31.5);
    bench.sim->chip<kalo::sim::Ds1775Model>(0x49).setTemperature(-10.5);
    bench.sim->chip<kalo::sim::Ads1100Model>(0x4A).setInputVoltage(1.25);
    bench.sim->chip<kalo::sim::Pcf8574aModel>(0x38).setExternalLevels(0xF0);
    bench.sim->chip<kalo::sim::Mcp23016Model>(0x20).setExternalLevels(1, 0x0F);
    bench.sim->chip<kalo::sim::Eeprom24xx00Model>(0x50).setByte(5, 0xA5);

    struct Case {
        PolledChip chip;
        std::vector<std::pair<std::string, double>> values;  // what the reading must hold
    };
    const Case cases[] = {
        {{"ds1631", 0x48}, {{"temperature", 31.5}}},
        {{"ds1775", 0x49}, {{"temperature", -10.5}}},
        {{"pcf8574a", 0x38}, {{"pins", 0xF0}}},
        {{"mcp23016", 0x20}, {}},
        {{"ads1100", 0x4A}, {}},
        {{"24xx00", 0x50}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip.type);
        const Reading r = readChip(bench.bridge, c.chip, supply(5.0));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.chip, c.chip);
        for (const auto& [quantity, value] : c.values) EXPECT_EQ(r.value(quantity), value);
        // The registers are the type's table, each read once.
        std::set<std::string> expected, read;
        const auto* type = kalo::chips::findChipType(c.chip.type);
        ASSERT_NE(type, nullptr);
        if (c.chip.type != "24xx00")
            for (const auto& reg : type->registers) expected.insert(std::string(reg.name));
        for (const auto& reg : r.registers) EXPECT_TRUE(read.insert(reg.name).second) << reg.name;
        EXPECT_EQ(read, expected);
    }

    // A DS1631 at its power-up value is started, and its conversion read.
    const Reading ds1631 = readChip(bench.bridge, {"ds1631", 0x48});
    EXPECT_FALSE(ds1631.started);  // started by the first reading above
    EXPECT_EQ(ds1631.value("th"), 15.0);
    EXPECT_EQ(ds1631.value("tl"), 10.0);

    const Reading mcp = readChip(bench.bridge, {"mcp23016", 0x20});
    EXPECT_EQ(static_cast<unsigned>(*mcp.value("pins")) >> 8, 0x0Fu);
    EXPECT_EQ(mcp.value("outputs"), static_cast<double>((*mcp.registerValue("olat1") << 8) |
                                                        *mcp.registerValue("olat0")));

    // The ADS1100's volts are for the supply given; its code and configuration are as read.
    const Reading at5 = readChip(bench.bridge, {"ads1100", 0x4A}, supply(5.0));
    const Reading at3 = readChip(bench.bridge, {"ads1100", 0x4A}, supply(3.3));
    ASSERT_TRUE(at5.value("volts") && at3.value("volts"));
    EXPECT_NEAR(*at5.value("volts"), 1.25, 0.01);
    EXPECT_LT(*at3.value("volts"), *at5.value("volts"));
    EXPECT_EQ(at5.value("code"), at3.value("code"));

    const Reading eeprom = readChip(bench.bridge, {"24xx00", 0x50});
    ASSERT_EQ(eeprom.contents.size(), 16u);
    EXPECT_EQ(eeprom.contents[5], 0xA5);
    EXPECT_TRUE(eeprom.values.empty());
}

TEST(Readings, AFirstReadingStartsADs1631ThatConvertedNothing) {
    SimulatedBench bench;
    bench.sim->chip<kalo::sim::Ds1631Model>(0x48).setTemperature(21.0);
    const Reading r = readChip(bench.bridge, {"ds1631", 0x48});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.value("temperature"), 21.0);
    EXPECT_TRUE(bench.sim->chip<kalo::sim::Ds1631Model>(0x48).converting());
}

TEST(Readings, AFailureHoldsItsErrorAndNothingRead) {
    SimulatedBench bench;
    bench.sim->removeChip(0x49);
    const Reading gone = takeReading(bench.bridge, {"ds1775", 0x49});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.chip, (PolledChip{"ds1775", 0x49}));
    EXPECT_EQ(gone.errorNumber, kalo::TRANSFER_ADDRESS_NACK);
    EXPECT_FALSE(gone.errorSource.empty());
    EXPECT_FALSE(gone.error.empty());
    EXPECT_FALSE(gone.bridgeDown);
    EXPECT_TRUE(gone.values.empty() && gone.registers.empty() && gone.contents.empty());
    EXPECT_THROW(readChip(bench.bridge, {"ds1775", 0x49}), kalo::Error);

    const Reading unknown = takeReading(bench.bridge, {"lm75", 0x48});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.errorNumber, 0);
    EXPECT_NE(unknown.error.find("lm75"), std::string::npos);

    // The bridge gone: the link's failure, which says no chip could be read.
    bench.sim->hangUp();
    const Reading down = takeReading(bench.bridge, {"ds1631", 0x48});
    EXPECT_FALSE(down.ok);
    EXPECT_TRUE(down.bridgeDown) << down.error;
}

}  // namespace
}  // namespace kalo::poll::testing
