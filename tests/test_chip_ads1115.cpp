// kalo::chips::Ads1115: byte for byte against a scripted bridge, and its readings against the
// simulated chip.

#include <gtest/gtest.h>

#include "kalo/chips/Ads1115.h"
#include "kalo/chips/Chip.h"
#include "support/ChipCases.h"
#include "support/Expectations.h"
#include "support/ThermometerScripts.h"

#if KALO_HAVE_SIM
#include <kalo_sim/kalo_sim.h>
#endif

namespace kalo::test {
namespace {

using chips::Ads1115;

std::string none() {
    return {};
}

// At 0x48 (write 0x90, read 0x91), a register is a pointer and two bytes.
void readWord(ScriptedBridge& w, std::uint8_t pointer, std::uint16_t value) {
    twoByteRead(w, pointer, static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value & 0xFF));
}
void writeWord(ScriptedBridge& w, std::uint8_t pointer, std::uint16_t value) {
    twoByteWrite(w, pointer, static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value & 0xFF));
}

const ChipCase<Ads1115> kCases[] = {
    {"a plain read reads the conversion and the configuration, and writes nothing", 0x48,
     [](Ads1115& a) {
         const auto r = a.read();
         return std::to_string(r.code) + " " + numberText(r.volts());
     },
     [](ScriptedBridge& w) {
         readWord(w, 0x00, 0xE0C0);
         readWord(w, 0x01, 0x8583);
     },
     "-8000 -0.5"},
    {"AIN2 converted once: MUX 110 and OS written, the period waited, OS polled", 0x48,
     [](Ads1115& a) { return numberText(a.singleEndedVolts(2)); },
     [](ScriptedBridge& w) {
         readWord(w, 0x01, 0x8583);
         writeWord(w, 0x01, 0xE583);
         readWord(w, 0x01, 0x6583);  // still converting
         readWord(w, 0x01, 0xE583);
         readWord(w, 0x00, 0x3E80);
     },
     "1"},
    {"a conversion of the configured input keeps MUX, switches to single-shot", 0x48,
     [](Ads1115& a) { return std::to_string(a.convert().code); },
     [](ScriptedBridge& w) {
         readWord(w, 0x01, 0x3283);  // AIN2-AIN3, +-4.096 V, continuous, 128 SPS
         writeWord(w, 0x01, 0xB383);
         readWord(w, 0x01, 0xB383);
         readWord(w, 0x00, 0x6720);
     },
     "26400"},
    {"the thresholds are signed codes", 0x48,
     [](Ads1115& a) {
         a.lowThreshold(-1);
         a.highThreshold(16000);
         return std::to_string(a.lowThreshold());
     },
     [](ScriptedBridge& w) {
         writeWord(w, 0x02, 0xFFFF);
         writeWord(w, 0x03, 0x3E80);
         readWord(w, 0x02, 0xFFFF);
     },
     "-1"},
    {"a whole configuration", 0x4B,
     [](Ads1115& a) {
         a.configuration(chips::Ads1115Configuration{.idle = false,
                                                     .input = 7,
                                                     .range = 5,
                                                     .singleShot = false,
                                                     .dataRate = 7,
                                                     .window = true,
                                                     .activeHigh = true,
                                                     .latching = true,
                                                     .queue = 2});
         return none();
     },
     [](ScriptedBridge& w) { w.start().send(0x96).send(0x01).send(0x7A).send(0xFE).stop(); }, ""},
    {"a data rate the chip lacks is refused before any traffic", 0x48,
     [](Ads1115& a) {
         a.configuration(chips::Ads1115Configuration{.dataRate = 8});
         return none();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_SAMPLE_RATE, "Ads1115: configuration"},
    {"an input the chip lacks is refused before any traffic", 0x48,
     [](Ads1115& a) { return numberText(a.singleEndedVolts(4)); }, [](ScriptedBridge&) {}, "",
     CHIP_VALUE_OUT_OF_RANGE, "Ads1115: singleEndedVolts"},
    {"no chip at the address", 0x48, [](Ads1115& a) { return std::to_string(a.converting()); },
     [](ScriptedBridge& w) { w.start().sendNack(0x90).stop(); }, "", TRANSFER_ADDRESS_NACK,
     "Ads1115: configuration"},
};

TEST(ChipAds1115, OperationsOnTheWire) {
    runChipCases<Ads1115>(kCases);
}

TEST(ChipAds1115, TheChipLayerReadsWithoutWritingAndChangesWithoutConverting) {
    {
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        readWord(wire, 0x00, 0x7FFF);
        readWord(wire, 0x01, 0x8383);  // +-4.096 V
        readWord(wire, 0x02, 0x8000);
        readWord(wire, 0x03, 0x7FFF);
        const auto r = chips::readChip(bridge, Ads1115::type(), 0x48);
        EXPECT_TRUE(wire.finish());
        EXPECT_DOUBLE_EQ(*r.value("volts"), 32767 * 4.096 / 32768);
        EXPECT_EQ(*r.value("code"), 32767);
        EXPECT_EQ(*r.value("lo_thresh"), -32768);
        EXPECT_EQ(*r.value("hi_thresh"), 32767);
    }
    {
        // A field written with OS 0, which would start a conversion read back as 1 (idle).
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        readWord(wire, 0x01, 0x8583);
        writeWord(wire, 0x01, 0x0383);
        chips::changeChip(bridge, Ads1115::type(), 0x48,
                          chips::Change::fieldValue("config", "pga", 1));
        EXPECT_TRUE(wire.finish());
    }
    EXPECT_TRUE(raises(
        [] { chips::checkChange(Ads1115::type(), chips::Change::fieldValue("config", "os", 1)); },
        CHIP_VALUE_OUT_OF_RANGE, "checkChange"))
        << "a conversion is a command's";
}

TEST(ChipAds1115, ConversionsAndTimes) {
    using namespace chips;
    EXPECT_DOUBLE_EQ(ads1115Volts(16000, 2), 1.0);
    EXPECT_DOUBLE_EQ(ads1115Volts(-32768, 0), -6.144);
    EXPECT_DOUBLE_EQ(ads1115Volts(12800, 7), 0.1);
    EXPECT_EQ(ads1115ConversionTime(0).count(), 125000);
    EXPECT_EQ(ads1115ConversionTime(7).count(), 1163);  // 1/860 s, rounded up
    EXPECT_EQ(ads1115SamplesPerSecond(4), 128u);
    EXPECT_EQ(Ads1115Configuration::fromWord(0x8583).toWord(), 0x8583);
    const auto c = Ads1115Configuration::fromWord(0x8583);
    EXPECT_TRUE(c.idle && c.singleShot);
    EXPECT_EQ(c.range, 2);
    EXPECT_EQ(c.dataRate, 4);
    EXPECT_EQ(c.queue, 3);
}

#if KALO_HAVE_SIM

// The simulator serves its bridge on a POSIX pseudo-terminal.
#ifndef _WIN32
TEST(Ads1115OnTheSimulator, ReadsEachInputAndTheConfiguredOne) {
    auto sim =
        sim::SimulatedBridge::Builder().withChip<sim::Ads1115Model>(0x49).timeScale(0.01).build();
    Bridge bridge(sim->devicePath());
    auto& model = sim->chip<sim::Ads1115Model>(0x49);
    const double inputs[] = {1.0, 2.5, 0.3, 3.3};
    for (int i = 0; i < 4; ++i) model.sense("ain" + std::to_string(i), inputs[i]);
    const auto& type = Ads1115::type();

    // As found: the power-up conversion, nothing written.
    auto r = chips::readChip(bridge, type, 0x49);
    EXPECT_EQ(*r.value("code"), 0);
    EXPECT_EQ(model.registerValue(1), 0x8583);

    // +-4.096 V: 125 uV a code; a field changed converts nothing.
    chips::changeChip(bridge, type, 0x49, chips::Change::fieldValue("config", "pga", 1));
    EXPECT_EQ(model.registerValue(0), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        chips::changeChip(bridge, type, 0x49,
                          chips::Change::command("convert_ain" + std::to_string(i)));
        r = chips::readChip(bridge, type, 0x49);
        EXPECT_NEAR(*r.value("volts"), inputs[i], 125e-6);
    }
    // The configured input (AIN3 now) converted by a fresh reading.
    model.sense("ain3", 0.75);
    r = chips::readChip(bridge, type, 0x49, {.conversion = chips::Conversion::First});
    EXPECT_NEAR(*r.value("volts"), 0.75, 125e-6);
    // A differential pair: AIN0 - AIN1 = -1.5 V.
    chips::changeChip(bridge, type, 0x49, chips::Change::fieldValue("config", "mux", 0));
    chips::changeChip(bridge, type, 0x49, chips::Change::command("convert"));
    r = chips::readChip(bridge, type, 0x49);
    EXPECT_NEAR(*r.value("volts"), -1.5, 125e-6);
    // Beyond the range: full scale.
    chips::changeChip(bridge, type, 0x49, chips::Change::fieldValue("config", "pga", 4));
    Ads1115 chip(bridge, 0x49);
    EXPECT_EQ(chip.convert(4).code, 32767) << "1.0 V at +-0.512 V";
    EXPECT_EQ(chip.convert(0).code, -32768);
}

#endif

#endif  // _WIN32

}  // namespace
}  // namespace kalo::test
