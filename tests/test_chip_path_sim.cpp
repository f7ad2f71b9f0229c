// The one read and the one change of a chip (kalo/chips/Chip.h), for every chip type of the
// catalog, against the simulated bench: what a reading holds is what the type declares, and a
// change the type does not take is refused before the bus.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <kalo_sim/kalo_sim.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "kalo/Bridge.h"
#include "kalo/chips.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using namespace kalo::chips;

class ChipPath : public ::testing::Test {
  protected:
    ChipPath()
        : sim(sim::SimulatedBridge::Builder()
                  .withDefaultChips()
                  .withChip("tca9548a", 0x70)
                  .timeScale(0.01)
                  .build()),
          bridge(sim->devicePath()) {}

    static const ChipType& type(const char* name) { return *findChipType(name); }

    std::unique_ptr<sim::SimulatedBridge> sim;
    Bridge bridge;
};

// Where the simulated bench has each type.
std::uint8_t benchAddress(std::string_view type) {
    if (type == "ds1775") return 0x49;
    if (type == "ads1100") return 0x4A;
    return findChipType(type)->defaultAddress;
}

TEST_F(ChipPath, EveryTypesReadingHoldsWhatItDeclares) {
    for (const ChipType& t : chipCatalog()) {
        SCOPED_TRACE(std::string(t.name));
        // A type the bench lacks: its model alone at its default address.
        const bool onBench = std::ranges::any_of(
            sim::defaultBench(), [&](const sim::PlacedChip& c) { return c.type == t.name; });
        std::unique_ptr<sim::SimulatedBridge> own;
        std::optional<Bridge> ownBridge;
        if (!onBench) {
            own = sim::SimulatedBridge::Builder()
                      .withChip(t.name, t.defaultAddress)
                      .timeScale(0.01)
                      .build();
            ownBridge.emplace(own->devicePath());
        }
        const Reading r = readChip(onBench ? bridge : *ownBridge, t,
                                   onBench ? benchAddress(t.name) : t.defaultAddress);
        std::set<std::string> names;
        for (const auto& v : r.values) EXPECT_TRUE(names.insert(v.quantity).second) << v.quantity;
        for (const Measurement& m : t.measurements) {
            ASSERT_TRUE(r.value(m.name)) << m.name;
            EXPECT_GE(*r.value(m.name), m.minimum) << m.name;
            EXPECT_LE(*r.value(m.name), m.maximum) << m.name;
            EXPECT_NE(findRegister(t.registers, m.registerName), nullptr) << m.name;
        }
        for (const Limit& l : t.limits) {
            ASSERT_TRUE(r.value(l.name)) << l.name;
            ASSERT_NE(findMeasurement(t, l.measurement), nullptr) << l.name;
            EXPECT_NE(findRegister(t.registers, l.registerName), nullptr) << l.name;
        }
        if (t.pins.count > 0) {
            ASSERT_TRUE(r.value(t.pins.name));
            EXPECT_LT(*r.value(t.pins.name), std::pow(2.0, t.pins.count));
            if (!t.pins.latch.empty()) {
                EXPECT_TRUE(r.value(t.pins.latch));
            }
        }
        EXPECT_EQ(names.size(), t.measurements.size() + t.limits.size() + (t.pins.count > 0) +
                                    !t.pins.latch.empty());
        for (const auto& reg : r.registers)
            EXPECT_NE(findRegister(t.registers, reg.name), nullptr) << reg.name;
        EXPECT_EQ(r.contents.size(), t.memory.size);
        EXPECT_EQ(readOnSchedule(t), !t.measurements.empty() || t.pins.count > 0);
        for (const Command& c : t.commands) EXPECT_FALSE(c.done.empty()) << c.name;
    }
}

TEST_F(ChipPath, AReadingOfAnIdleDs1631StartsItAndSaysSo) {
    sim->chip<sim::Ds1631Model>(0x48).setTemperature(21.5);
    const Reading first = readChip(bridge, type("ds1631"), 0x48);
    EXPECT_TRUE(first.started);
    EXPECT_NE(first.note.find("it had converted nothing"), std::string::npos) << first.note;
    ASSERT_EQ(first.found.size(), 1u);
    EXPECT_EQ(first.found[0].raw, 0xC400u);
    EXPECT_EQ(first.value("temperature"), 21.5);
    EXPECT_EQ(first.value("th"), 15);
    EXPECT_FALSE(readChip(bridge, type("ds1631"), 0x48).started);

    // As found: a chip's status, nothing started.
    ReadOptions asFound{.conversion = Conversion::AsFound};
    auto status = readChip(bridge, type("ds1631"), 0x48, asFound);
    EXPECT_FALSE(status.started);
    // Only what is asked for is read.
    ReadOptions temperatureOnly{.values = {"temperature"}};
    auto alone = readChip(bridge, type("ds1631"), 0x48, temperatureOnly);
    EXPECT_EQ(alone.values.size(), 1u);
    EXPECT_EQ(alone.registers.size(), 1u);
}

TEST_F(ChipPath, TheConvertersVoltsAreForItsSupplyWithinItsRange) {
    sim->chip<sim::Ads1100Model>(0x4A).setVdd(3.0);
    sim->chip<sim::Ads1100Model>(0x4A).setInputVoltage(1.5);
    const ChipType& ads = type("ads1100");
    ReadOptions converted{.conversion = Conversion::First, .settings = {{"supply", 3.0}}};
    const Reading r = readChip(bridge, ads, 0x4A, converted);
    EXPECT_NEAR(*r.value("volts"), 1.5, 1e-3);
    EXPECT_EQ(*r.value("code"), 16384);
    for (const auto& refused : {SettingValues{{"supply", 9.0}}, SettingValues{{"supply", 2.0}},
                                SettingValues{{"vdd", 5.0}}}) {
        ReadOptions o{.settings = refused};
        EXPECT_TRUE(
            raises([&] { readChip(bridge, ads, 0x4A, o); }, CHIP_VALUE_OUT_OF_RANGE, "readChip"));
    }
}

TEST_F(ChipPath, ChangesAreMadeByTheDriverAndReadBack) {
    struct Case {
        const char* type;
        std::uint8_t address;
        Change change;
        const char* value;  // read back afterwards: a value of the reading, or a register
        double expected;
    };
    const Case cases[] = {
        {"ds1631", 0x48, Change::limit("th", 30), "th", 30},
        {"ds1631", 0x48, Change::limit("TL", -10.5), "tl", -10.5},
        {"ds1775", 0x49, Change::limit("t_os", 70), "t_os", 70},
        {"ds1631", 0x48, Change::fieldValue("configuration", "resolution", 0), "configuration",
         0x80},
        {"ds1775", 0x49, Change::fieldValue("configuration", "fault_tolerance", 2), "configuration",
         0x10},
        {"ds1775", 0x49, Change::registerValue("configuration", 0x61), "configuration", 0x61},
        {"ads1100", 0x4A, Change::fieldValue("configuration", "gain", 3), "configuration", 0x8F},
        // A GP bit from the latch: the pins read high as inputs, the latch holds 0.
        {"mcp23016", 0x20, Change::bit("gp0", 3, true), "olat0", 0x08},
        {"mcp23016", 0x20, Change::pin(9, true), "outputs", 0x200},
        {"mcp23016", 0x20, Change::port(0xA55A), "outputs", 0xA55A},
        {"pcf8574a", 0x38, Change::pin(3, false), "pins", 0xF7},
        {"pcf8574a", 0x38, Change::bit("port", 0, false), "pins", 0xFE},
        {"pcf8574a", 0x38, Change::port(0x0F), "pins", 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        auto s = sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.01).build();
        Bridge b(s->devicePath());
        const ChipType& t = type(c.type);
        changeChip(b, t, c.address, c.change);
        const Reading r = readChip(b, t, c.address, {.conversion = Conversion::AsFound});
        auto got = r.value(c.value);
        if (!got)
            if (auto raw = r.registerValue(c.value)) got = *raw;
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.expected);
    }
}

TEST_F(ChipPath, CommandsAndMemory) {
    changeChip(bridge, type("ds1631"), 0x48, Change::command("start"));
    EXPECT_TRUE(sim->chip<sim::Ds1631Model>(0x48).converting());
    changeChip(bridge, type("ds1631"), 0x48, Change::command("stop"));
    EXPECT_FALSE(sim->chip<sim::Ds1631Model>(0x48).converting());
    changeChip(bridge, type("24xx00"), 0x50, Change::memory(14, {0xDE, 0xAD}));
    const Reading r = readChip(bridge, type("24xx00"), 0x50);
    ASSERT_EQ(r.contents.size(), 16u);
    EXPECT_EQ(r.contents[14], 0xDE);
    EXPECT_EQ(r.contents[15], 0xAD);
}

TEST_F(ChipPath, AChangeTheTypeDoesNotTakeIsRefusedBeforeTheBus) {
    struct Case {
        const char* type;
        Change change;
        std::int32_t error;
        const char* words;
    };
    const Case cases[] = {
        {"ds1631", Change::limit("th", 200), CHIP_VALUE_OUT_OF_RANGE, "-55 to +125"},
        {"ds1631", Change::limit("th", std::nan("")), RUNTIME_NOT_A_NUMBER, "not a number"},
        {"ds1631", Change::limit("t_os", 20), CHIP_VALUE_OUT_OF_RANGE, "no limit 't_os'"},
        {"ds1631", Change::registerValue("temperature", 0), CHIP_VALUE_OUT_OF_RANGE, "read-only"},
        {"ds1631", Change::registerValue("configuration", 0x100), CHIP_VALUE_OUT_OF_RANGE,
         "8 bits"},
        {"ds1631", Change::fieldValue("configuration", "resolution", 4),
         ILLEGAL_CONVERSION_RESOLUTION, ""},
        {"ds1631", Change::fieldValue("configuration", "done", 0), CHIP_VALUE_OUT_OF_RANGE,
         "read-only"},
        {"ds1631", Change::fieldValue("configuration", "speed", 0), CHIP_VALUE_OUT_OF_RANGE,
         "no field 'speed'"},
        {"ds1631", Change::command("launch"), CHIP_VALUE_OUT_OF_RANGE, "start, stop, reset"},
        {"ds1631", Change::pin(0, true), CHIP_VALUE_OUT_OF_RANGE, "no pins"},
        {"ads1100", Change::fieldValue("configuration", "gain", 4), ILLEGAL_GAIN, ""},
        {"mcp23016", Change::bit("gp0", 8, true), CHIP_VALUE_OUT_OF_RANGE, "bits 0 to 7"},
        {"mcp23016", Change::bit("intcap0", 1, true), CHIP_VALUE_OUT_OF_RANGE, "read-only"},
        {"pcf8574a", Change::pin(8, true), CHIP_VALUE_OUT_OF_RANGE, "pins 0 to 7"},
        {"pcf8574a", Change::port(0x100), CHIP_VALUE_OUT_OF_RANGE, "8 pins"},
        {"24xx00", Change::memory(15, {1, 2}), CHIP_VALUE_OUT_OF_RANGE, "16 bytes"},
        {"24xx00", Change::memory(0, {}), CHIP_VALUE_OUT_OF_RANGE, "16 bytes"},
    };
    // Nothing answers at 0x4F: a change that got as far as the bus would fail otherwise.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.words);
        const ChipType& t = type(c.type);
        const std::uint8_t address = t.answersAt(0x4F) ? 0x4F : t.lastAddress;
        try {
            checkChange(t, c.change);
            ADD_FAILURE() << "taken";
        } catch (const Error& e) {
            EXPECT_EQ(hexNumber(e.number()), hexNumber(c.error));
            EXPECT_NE(e.description().find(c.words), std::string::npos) << e.description();
        }
        try {
            changeChip(bridge, t, address, c.change);
            ADD_FAILURE() << "made";
        } catch (const Error& e) {
            EXPECT_EQ(hexNumber(e.number()), hexNumber(c.error));
        }
    }
    EXPECT_EQ(sim->chip<sim::Ds1631Model>(0x48).thRegister(), 0x0F00);
}

TEST(ChipAt, IsATypeAndAnAddressAsI2cToolsWriteIt) {
    struct Case {
        const char* text;
        const char* type;  // null: refused
        std::uint8_t address;
        const char* words;
    };
    const Case cases[] = {
        {"ds1631@0x48", "ds1631", 0x48, ""},
        {"PCF8574A@56", "pcf8574a", 0x38, ""},
        {"24xx00@0x57", "24xx00", 0x57, ""},
        {"pcf8574a@072", nullptr, 0, "leading 0, which i2c-tools reads as octal"},
        {"pcf8574a@0x40", nullptr, 0, "answers at 0x38..0x3F"},
        {"pcf8574a@", nullptr, 0, "is not a number"},
        {"pcf8574a@0x3g", nullptr, 0, "is not a number"},
        {"lm75@0x48", nullptr, 0, "no such chip (ds1631, ds1775"},
        {"ds1631", nullptr, 0, "TYPE@ADDRESS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.type != nullptr) {
            const ChipAt at = parseChipAt(c.text);
            EXPECT_EQ(at.type, findChipType(c.type));
            EXPECT_EQ(at.address, c.address);
            continue;
        }
        try {
            parseChipAt(c.text);
            ADD_FAILURE() << "taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), CHIP_VALUE_OUT_OF_RANGE);
            EXPECT_NE(e.description().find(c.words), std::string::npos) << e.description();
        }
    }
}

TEST(ChipCatalogRegistration, RefusesATakenNameAndATypeWithoutADriver) {
    ChipType copy = *findChipType("ds1631");
    EXPECT_TRUE(
        raises([&] { registerChipType(copy); }, CHIP_VALUE_OUT_OF_RANGE, "registerChipType"));
    copy.name = "ds1631-without-driver";
    copy.open = nullptr;
    EXPECT_TRUE(
        raises([&] { registerChipType(copy); }, CHIP_VALUE_OUT_OF_RANGE, "registerChipType"));
    EXPECT_EQ(findChipType("ds1631-without-driver"), nullptr);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
