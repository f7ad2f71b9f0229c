// kalo::chips::Ina219: byte for byte against a scripted bridge, its conversions against the data
// sheet's calibration example, and its readings against the simulated chip.

#include <gtest/gtest.h>

#include "kalo/chips/Chip.h"
#include "kalo/chips/Ina219.h"
#include "support/ChipCases.h"
#include "support/Expectations.h"

#if KALO_HAVE_SIM
#include <kalo_sim/kalo_sim.h>
#endif

namespace kalo::test {
namespace {

using chips::Ina219;

std::string none() {
    return {};
}

// Transactions with the chip at 0x40: write address 0x80, read address 0x81.
void readWord(ScriptedBridge& w, std::uint8_t pointer, std::uint16_t value) {
    w.start().send(0x80).send(pointer).restart().send(0x81);
    w.receiveAck(static_cast<std::uint8_t>(value >> 8))
        .receiveNack(static_cast<std::uint8_t>(value & 0xFF))
        .stop();
}
void writeWord(ScriptedBridge& w, std::uint8_t pointer, std::uint16_t value) {
    w.start().send(0x80).send(pointer).send(static_cast<std::uint8_t>(value >> 8));
    w.send(static_cast<std::uint8_t>(value & 0xFF)).stop();
}

// The data sheet's example as the six registers read it: 1.000 A through 0.1 ohm at 12.000 V
// with cal 4096.
void exampleRegisters(ScriptedBridge& w, std::uint16_t calibration) {
    readWord(w, 0x00, 0x399F);
    readWord(w, 0x01, 0x2710);
    readWord(w, 0x02, 0x5DC2);
    readWord(w, 0x03, calibration != 0 ? 6000 : 0);
    readWord(w, 0x04, calibration != 0 ? 10000 : 0);
    readWord(w, 0x05, calibration);
}

const ChipCase<Ina219> kCases[] = {
    {"the configuration through pointer 0x00", 0x40,
     [](Ina219& c) { return hexText(c.configurationWord()); },
     [](ScriptedBridge& w) { readWord(w, 0x00, 0x399F); }, "0x399f"},
    {"the shunt voltage is two's complement in 10 uV", 0x40,
     [](Ina219& c) { return numberText(c.shuntVolts()); },
     [](ScriptedBridge& w) { readWord(w, 0x01, 0xEC78); }, "-0.05"},
    {"the bus voltage is bits 15..3 in 4 mV", 0x40,
     [](Ina219& c) { return numberText(c.busVolts()); },
     [](ScriptedBridge& w) { readWord(w, 0x02, 0x5DC3); }, "12"},
    {"calibrated, the current is the chip's", 0x40,
     [](Ina219& c) { return numberText(c.amperes()) + " A " + numberText(c.watts()) + " W"; },
     [](ScriptedBridge& w) {
         exampleRegisters(w, 0x1000);
         exampleRegisters(w, 0x1000);
     },
     "1 A 12 W"},
    {"uncalibrated, the current is the shunt's voltage over its resistance", 0x40,
     [](Ina219& c) { return numberText(c.amperes()); },
     [](ScriptedBridge& w) { exampleRegisters(w, 0); }, "1"},
    {"calibrate for 3.2768 A through 0.1 ohm writes 4096, and only the calibration", 0x40,
     [](Ina219& c) { return std::to_string(c.calibrate(3.2768)); },
     [](ScriptedBridge& w) { writeWord(w, 0x05, 0x1000); }, "4096"},
    {"a current no calibration measures is refused before any traffic", 0x40,
     [](Ina219& c) { return std::to_string(c.calibrate(1e-4)); }, [](ScriptedBridge&) {}, "",
     CHIP_VALUE_OUT_OF_RANGE, "Ina219: calibrate"},
    {"reset writes RST with the power-up fields", 0x40,
     [](Ina219& c) {
         c.reset();
         return none();
     },
     [](ScriptedBridge& w) { writeWord(w, 0x00, 0xB99F); }, ""},
    {"a whole configuration", 0x40,
     [](Ina219& c) {
         c.configuration(chips::Ina219Configuration{
             .busRange32V = false, .shuntGain = 0, .busAdc = 0x0F, .shuntAdc = 0x09, .mode = 3});
         return none();
     },
     [](ScriptedBridge& w) { writeWord(w, 0x00, 0x07CB); }, ""},
    {"a gain the chip lacks is refused before any traffic", 0x40,
     [](Ina219& c) {
         c.configuration(chips::Ina219Configuration{.shuntGain = 4});
         return none();
     },
     [](ScriptedBridge&) {}, "", ILLEGAL_GAIN, "Ina219: configuration"},
    {"a triggered conversion writes the configuration back and waits for CNVR", 0x40,
     [](Ina219& c) { return std::to_string(c.convert()); },
     [](ScriptedBridge& w) {
         readWord(w, 0x00, 0x3803);  // 9 bits each: 168 us
         writeWord(w, 0x00, 0x3803);
         readWord(w, 0x02, 0x5DC2);
     },
     "1"},
    {"no chip at the address", 0x40, [](Ina219& c) { return numberText(c.busVolts()); },
     [](ScriptedBridge& w) { w.start().sendNack(0x80).stop(); }, "", TRANSFER_ADDRESS_NACK,
     "Ina219: bus voltage"},
};

TEST(ChipIna219, OperationsOnTheWire) {
    runChipCases<Ina219>(kCases);
}

// A reading through the chip layer reads, and writes nothing but register pointers.
TEST(ChipIna219, AReadingWritesNoRegister) {
    ScriptedBridge wire;
    Bridge bridge(wire.path());
    readWord(wire, 0x00, 0x399F);
    readWord(wire, 0x05, 0x0000);
    readWord(wire, 0x01, 0x2710);
    readWord(wire, 0x02, 0x5DC2);
    readWord(wire, 0x03, 0);
    readWord(wire, 0x04, 0);
    const auto r = chips::readChip(bridge, Ina219::type(), 0x40);
    EXPECT_TRUE(wire.finish());
    EXPECT_DOUBLE_EQ(*r.value("shunt_voltage"), 0.1);
    EXPECT_DOUBLE_EQ(*r.value("bus_voltage"), 12.0);
    EXPECT_DOUBLE_EQ(*r.value("current"), 1.0) << "from the shunt: not calibrated";
    EXPECT_DOUBLE_EQ(*r.value("power"), 12.0);
    EXPECT_NE(r.note.find("not calibrated"), std::string::npos);
    // For another shunt, from the same registers.
    auto other = r;
    chips::applySettings(Ina219::type(), other, {{"shunt_resistance", 0.05}});
    EXPECT_DOUBLE_EQ(*other.value("current"), 2.0);
    EXPECT_DOUBLE_EQ(*other.value("power"), 24.0);
}

TEST(ChipIna219, ConversionsFollowTheDataSheet) {
    using namespace chips;
    // The example: Current_LSB 100 uA, cal 4096, Power_LSB 2 mW.
    EXPECT_DOUBLE_EQ(ina219CurrentLsb(4096, 0.1), 100e-6);
    EXPECT_EQ(ina219CalibrationFor(3.2768, 0.1), 4096);
    EXPECT_EQ(ina219CalibrationFor(3.2, 0.1), 4194) << "trunc(4194.3)";
    EXPECT_EQ(ina219CalibrationFor(2.0, 0.1) & 1, 0) << "bit 0 reads 0: 6710 (6710.9)";
    const Ina219Values v = ina219Values({.shuntVoltage = 10000,
                                         .busVoltage = 0x5DC2,
                                         .power = 6000,
                                         .current = 10000,
                                         .calibration = 4096},
                                        0.1);
    EXPECT_TRUE(v.fromChip);
    EXPECT_DOUBLE_EQ(v.amperes, 1.0);
    EXPECT_DOUBLE_EQ(v.watts, 12.0);
    EXPECT_TRUE(ina219ConversionReady(0x5DC2));
    EXPECT_FALSE(ina219Overflow(0x5DC2));
    // The full scale's calibration spans the range for any shunt: 320 mV gives 32765.
    EXPECT_EQ(ina219FullScaleCalibration(3), 4194);
    EXPECT_EQ(ina219FullScaleCalibration(2), 8388);
    EXPECT_EQ(ina219FullScaleCalibration(0), 33554);
    EXPECT_EQ(ina219CycleTime(Ina219Configuration::fromWord(0x399F)).count(), 1064);
    EXPECT_EQ(ina219CycleTime(Ina219Configuration::fromWord(0x3FFD)).count(), 68100);
    for (int w : {0x399F, 0x07CB, 0x0000, 0x3FFF})
        EXPECT_EQ(Ina219Configuration::fromWord(static_cast<std::uint16_t>(w)).toWord(), w);
    EXPECT_TRUE(raises([] { ina219CalibrationFor(1.0, 0); }, CHIP_VALUE_OUT_OF_RANGE,
                       "ina219CalibrationFor"));
}

#if KALO_HAVE_SIM

// The simulator serves its bridge on a POSIX pseudo-terminal.
#ifndef _WIN32
class Ina219OnTheSimulator : public ::testing::Test {
  protected:
    Ina219OnTheSimulator()
        : sim(sim::SimulatedBridge::Builder()
                  .withChip<sim::Ina219Model>(0x41)
                  .timeScale(0.01)
                  .build()),
          bridge(sim->devicePath()) {}
    sim::Ina219Model& model() { return sim->chip<sim::Ina219Model>(0x41); }

    std::unique_ptr<sim::SimulatedBridge> sim;
    Bridge bridge;
};

TEST_F(Ina219OnTheSimulator, ReadsTheSensedValuesBeforeAndAfterCalibration) {
    model().sense("current", 0.25);
    model().sense("bus_voltage", 5.0);
    const auto& type = Ina219::type();
    const chips::ReadOptions fresh{.conversion = chips::Conversion::First};
    auto r = chips::readChip(bridge, type, 0x41, fresh);
    EXPECT_NEAR(*r.value("shunt_voltage"), 0.025, 10e-6);
    EXPECT_NEAR(*r.value("bus_voltage"), 5.0, 0.004);
    EXPECT_NEAR(*r.value("current"), 0.25, 100e-6) << "uncalibrated: 10 uV over 0.1 ohm";
    EXPECT_NEAR(*r.value("power"), 1.25, 0.001);
    EXPECT_EQ(r.registerValue("calibration"), 0u) << "nothing written by the reading";

    chips::changeChip(bridge, type, 0x41, chips::Change::command("calibrate"));
    r = chips::readChip(bridge, type, 0x41, fresh);
    EXPECT_EQ(r.registerValue("calibration"), 4194u);
    EXPECT_TRUE(r.note.empty()) << r.note;
    const double currentLsb = chips::ina219CurrentLsb(4194, 0.1);
    EXPECT_NEAR(*r.value("current"), 0.25, 2 * currentLsb) << "the chip's";
    EXPECT_NEAR(*r.value("power"), 1.25, 2 * 20 * currentLsb);

    // A shunt of 50 mOhm on the board, told to the reading.
    model().sense("shunt_resistance", 0.05);
    r = chips::readChip(
        bridge, type, 0x41,
        {.conversion = chips::Conversion::First, .settings = {{"shunt_resistance", 0.05}}});
    EXPECT_NEAR(*r.value("shunt_voltage"), 0.0125, 10e-6);
    EXPECT_NEAR(*r.value("current"), 0.25, 2 * chips::ina219CurrentLsb(4194, 0.05));
}

TEST_F(Ina219OnTheSimulator, TheDriversCalibrationAndTriggeredConversion) {
    model().sense("current", -1.5);
    model().sense("bus_voltage", 12.0);
    Ina219 chip(bridge, 0x41);
    EXPECT_EQ(chip.calibrate(3.2768), 4096);
    chip.configuration(static_cast<std::uint16_t>(0x399B));  // shunt and bus, triggered
    EXPECT_TRUE(chip.convert());
    EXPECT_EQ(chip.currentRegister(), -15000);
    EXPECT_NEAR(chip.amperes(), -1.5, 100e-6);
    EXPECT_NEAR(chip.watts(), 18.0, 0.002);
    chip.reset();
    EXPECT_EQ(chip.configurationWord(), chips::kIna219PowerUpConfiguration);
    EXPECT_EQ(chip.calibrationRegister(), 0);
}

TEST_F(Ina219OnTheSimulator, ACalibrationTooFineForTheCurrentOverflowsAndTheReadingSaysSo) {
    model().sense("current", 3.0);
    const auto& type = Ina219::type();
    chips::changeChip(bridge, type, 0x41, chips::Change::registerValue("calibration", 0xFFFE));
    const auto r = chips::readChip(bridge, type, 0x41, {.conversion = chips::Conversion::First});
    EXPECT_EQ(r.registerValue("current"), 0x7FFFu) << "held at its largest";
    EXPECT_NE(r.note.find("OVF"), std::string::npos) << r.note;
}

#endif

#endif  // _WIN32

}  // namespace
}  // namespace kalo::test
