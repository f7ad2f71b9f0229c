// kalo::chips::Pct2075 on a kalo::Bridge, byte for byte against a scripted bridge, its pure
// functions against the data sheet's examples, and its addresses (four runs).

#include <gtest/gtest.h>

#include "kalo/chips/Catalog.h"
#include "kalo/chips/Chip.h"
#include "kalo/chips/Pct2075.h"
#include "support/ChipCases.h"
#include "support/ThermometerScripts.h"

namespace kalo::test {
namespace {

using chips::Pct2075;

std::string none() {
    return {};
}

// The scripts' helpers speak to 0x48 (write 0x90, read 0x91).
const ChipCase<Pct2075> kCases[] = {
    {"the temperature through pointer 0x00: 11 bits", 0x48,
     [](Pct2075& c) { return numberText(c.temperature()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0x00, 0x19, 0x20); }, "25.125"},
    {"a negative temperature", 0x48, [](Pct2075& c) { return numberText(c.temperature()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0x00, 0xFF, 0xE0); }, "-0.125"},
    {"the configuration through pointer 0x01, one byte", 0x48,
     [](Pct2075& c) {
         const auto k = c.configuration();
         return std::to_string(k.faultQueue) + (k.polarityHigh ? " high" : " low") +
                (k.interruptMode ? " interrupt" : " comparator") + (k.shutdown ? " off" : " on");
     },
     [](ScriptedBridge& w) { oneByteRead(w, 0x01, 0x1E); }, "6 high interrupt on"},
    {"a configuration written whole", 0x48,
     [](Pct2075& c) {
         c.configuration(chips::Pct2075Configuration{.faultQueue = 4, .interruptMode = true});
         return none();
     },
     [](ScriptedBridge& w) { oneByteWrite(w, 0x01, 0x12); }, ""},
    {"a fault queue the chip lacks is refused before any traffic", 0x48,
     [](Pct2075& c) {
         c.configuration(chips::Pct2075Configuration{.faultQueue = 3});
         return none();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_FAULT_TOLERANCE_COUNT, "Pct2075: configuration"},
    {"shutdown: a read-modify-write of bit 0", 0x48,
     [](Pct2075& c) {
         c.shutdown(true);
         return none();
     },
     [](ScriptedBridge& w) {
         oneByteRead(w, 0x01, 0x18);
         oneByteWrite(w, 0x01, 0x19);
     },
     ""},
    {"T_OS = -10.5 degC through pointer 0x03", 0x48,
     [](Pct2075& c) {
         c.tOs(-10.5);
         return none();
     },
     [](ScriptedBridge& w) { twoByteWrite(w, 0x03, 0xF5, 0x80); }, ""},
    {"T_HYST rounded to the half degree the chip keeps", 0x48,
     [](Pct2075& c) {
         c.tHyst(74.8);
         return none();
     },
     [](ScriptedBridge& w) { twoByteWrite(w, 0x02, 0x4B, 0x00); }, ""},
    {"T_OS read: 9 bits", 0x48, [](Pct2075& c) { return numberText(c.tOs()); },
     [](ScriptedBridge& w) { twoByteRead(w, 0x03, 0x50, 0x00); }, "80"},
    {"a limit above 125 degC is refused before any traffic", 0x48,
     [](Pct2075& c) {
         c.tOs(126);
         return none();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Pct2075: tOs"},
    {"T_IDLE through pointer 0x04: the period in 100 ms", 0x48,
     [](Pct2075& c) { return std::to_string(c.samplingPeriod().count()); },
     [](ScriptedBridge& w) { oneByteRead(w, 0x04, 0x1F); }, "3100"},
    {"a sampling period of 600 ms", 0x48,
     [](Pct2075& c) {
         c.samplingPeriod(std::chrono::milliseconds(600));
         return none();
     },
     [](ScriptedBridge& w) { oneByteWrite(w, 0x04, 0x06); }, ""},
    {"a period the chip cannot take is refused before any traffic", 0x48,
     [](Pct2075& c) {
         c.samplingPeriod(std::chrono::milliseconds(150));
         return none();
     },
     [](ScriptedBridge&) {}, "", CHIP_VALUE_OUT_OF_RANGE, "Pct2075: samplingPeriod"},
    {"at 0x37, the address of a breakout with its pins floating", 0x37,
     [](Pct2075& c) { return numberText(c.temperature()); },
     [](ScriptedBridge& w) {
         w.start().send(0x6E).send(0x00).restart().send(0x6F).receiveAck(0xE7).receiveNack(0x00);
         w.stop();
     },
     "-25"},
};

TEST(ChipPct2075, OperationsOnTheWire) {
    runChipCases<Pct2075>(kCases);
}

TEST(ChipPct2075, FormatsOfTheDataSheet) {
    const struct {
        std::uint16_t raw;
        double celsius;
    } kTemperatures[] = {{0x1920, 25.125}, {0xE700, -25.0}, {0xFFE0, -0.125},
                         {0x7D00, 125.0},  {0xC900, -55.0}, {0x191F, 25.0}};
    for (const auto& t : kTemperatures)
        EXPECT_EQ(Pct2075::celsiusFromTemperature(t.raw), t.celsius) << hexText(t.raw);
    EXPECT_EQ(Pct2075::celsiusFromLimit(0xF580), -10.5);
    EXPECT_EQ(Pct2075::celsiusFromLimit(0x4BFF), 75.5);  // bits 6..0 ignored
    EXPECT_EQ(Pct2075::limitFromCelsius(-10.5), 0xF580);
    EXPECT_EQ(Pct2075::limitFromCelsius(80.3), 0x5080);
    EXPECT_EQ(Pct2075::limitFromCelsius(80.2), 0x5000);
}

// The three pins, each low, high or floating, give four runs of addresses with gaps between.
TEST(ChipPct2075, AnswersAtItsFourRunsOfAddresses) {
    const auto& type = Pct2075::type();
    int count = 0;
    for (int a = 0; a < 0x80; ++a) count += type.answersAt(static_cast<std::uint8_t>(a)) ? 1 : 0;
    EXPECT_EQ(count, 27);
    for (int a : {0x28, 0x2F, 0x35, 0x37, 0x48, 0x4F, 0x70, 0x77})
        EXPECT_TRUE(type.answersAt(static_cast<std::uint8_t>(a))) << hexText(a);
    for (int a : {0x27, 0x30, 0x34, 0x38, 0x47, 0x50, 0x6F, 0x78})
        EXPECT_FALSE(type.answersAt(static_cast<std::uint8_t>(a))) << hexText(a);
    EXPECT_TRUE(type.answersAt(type.defaultAddress));
    EXPECT_EQ(chips::addressesText(type), "0x28..0x2F, 0x35..0x37, 0x48..0x4F, 0x70..0x77");

    EXPECT_EQ(chips::parseChipAt("pct2075@0x36").address, 0x36);
    const Error gap = caught([] { chips::parseChipAt("pct2075@0x40"); });
    EXPECT_EQ(gap.number(), CHIP_VALUE_OUT_OF_RANGE);
    EXPECT_NE(std::string(gap.description()).find("0x35..0x37"), std::string::npos)
        << gap.description();

    ScriptedBridge wire;
    Bridge bridge(wire.path());
    EXPECT_TRUE(raises([&] { Pct2075(bridge, 0x40); }, ILLEGAL_DEVICE_ADDRESS, "Pct2075"));
    EXPECT_TRUE(wire.finish());
}

TEST(ChipPct2075, AReadingAndALimitThroughTheChipLayer) {
    ScriptedBridge wire;
    Bridge bridge(wire.path());
    twoByteRead(wire, 0x00, 0x19, 0x20);
    oneByteRead(wire, 0x01, 0x00);
    twoByteRead(wire, 0x02, 0x4B, 0x00);
    twoByteRead(wire, 0x03, 0x50, 0x00);
    oneByteRead(wire, 0x04, 0x01);
    const auto reading = chips::readChip(bridge, Pct2075::type(), 0x48);
    EXPECT_EQ(*reading.value("temperature"), 25.125);
    EXPECT_EQ(*reading.value("t_os"), 80);
    EXPECT_EQ(*reading.value("t_hyst"), 75);
    EXPECT_EQ(reading.registerValue("t_idle"), 1u);
    // A limit between half degrees goes to the chip as the nearest one.
    twoByteWrite(wire, 0x03, 0x50, 0x80);
    chips::changeChip(bridge, Pct2075::type(), 0x48, chips::Change::limit("t_os", 80.4));
    EXPECT_TRUE(wire.finish());
    EXPECT_TRUE(raises(
        [] {
            chips::checkChange(Pct2075::type(), chips::Change::fieldValue("t_idle", "period", 0));
        },
        CHIP_VALUE_OUT_OF_RANGE, "checkChange"));
}

}  // namespace
}  // namespace kalo::test
