// The DS1775 driver end to end: the library over a real pseudo-terminal to the simulated bridge
// and its DS1775 model.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <chrono>
#include <thread>

#include <kalo_sim/kalo_sim.h>

#include "kalo/clsDS1775_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

// The number by which the library knows the simulated bridge; SetUp ties it to the bridge's device
// path.
constexpr std::uint8_t kPort = 32;
constexpr double kTimeScale = 0.01;  // a 1500 ms conversion takes 15 ms

// Runs the driver against two simulated chips. Tests act through the driver and then look at the
// model directly, so a mistake that cancels out between write and read is still noticed.
class DS1775OnTheSimulatedBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two chips, so that a write to one can be checked for leaving the other alone.
        bridge = sim::SimulatedBridge::Builder()
                     .withChip<sim::Ds1775Model>(0x49)
                     .withChip<sim::Ds1775Model>(0x4F)
                     .timeScale(kTimeScale)
                     .build();
        // The mapping has to exist before the open call, which is given only the number.
        MapCommunicationPort(kPort, bridge->devicePath());
        serialPort.CommunicationPort_OpenByPortNumber(kPort);
        // The driver starts out at 0x48, where this bridge has no chip.
        chip.DeviceAddress(0x49);
    }
    void TearDown() override { MapCommunicationPort(kPort, ""); }

    // Gives access to the chip's inner state without any bus traffic.
    sim::Ds1775Model& model(std::uint8_t address = 0x49) {
        return bridge->chip<sim::Ds1775Model>(address);
    }

    // Long enough for two conversions at the slowest resolution.
    static void waitForConversions() {
        // 2 * 1500 ms * 0.01 + 10 ms = 40 ms. Two conversions, because the one under way when a
        // test changes the temperature may have begun with the old value.
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
            2 * sim::Ds1775Model::conversionMilliseconds(12) * kTimeScale + 10));
    }

    // Declared first so that it outlives the port and the driver that use it.
    std::unique_ptr<sim::SimulatedBridge> bridge;
    clsSerialPort_v100 serialPort;
    clsDS1775_v100 chip;
};

TEST_F(DS1775OnTheSimulatedBridge, ReadsTheSensedTemperatureAtEachResolution) {
    // The fraction 0.4375 is 0.25 + 0.125 + 0.0625, so each finer resolution adds one more part
    // and no two settings read the same.
    model().setTemperature(25.0625 + 0.125 + 0.25);  // 25.4375: a bit below each step
    struct AtResolution {
        // A pointer to the setter under test, so that one loop covers the four methods.
        void (clsDS1775_v100::*set)();
        std::uint8_t field;
        double read;
    };
    const AtResolution cases[] = {
        {&clsDS1775_v100::SetConversionResolutionTo_9_Bits, 0x00, 25.0},
        {&clsDS1775_v100::SetConversionResolutionTo_10_Bits, 0x20, 25.25},
        {&clsDS1775_v100::SetConversionResolutionTo_11_Bits, 0x40, 25.375},
        {&clsDS1775_v100::SetConversionResolutionTo_12_Bits, 0x60, 25.4375},
    };
    for (const AtResolution& r : cases) {
        SCOPED_TRACE(r.read);
        (chip.*r.set)();
        // Bits 5 and 6 hold the resolution; the mask leaves the other settings out of the check.
        EXPECT_EQ(model().configuration() & 0x60, r.field);
        // Until a new conversion ends, the register may still hold a result of the previous
        // resolution.
        waitForConversions();
        const Temperature_structure t = chip.Register_Temperature_Read();
        EXPECT_EQ(t.bytRawTemperatureSensorRegister_MSB, model().temperatureRegister() >> 8);
        EXPECT_EQ(t.bytRawTemperatureSensorRegister_LSB, model().temperatureRegister() & 0xFF);
        EXPECT_EQ(t.dblTemperature_degC, r.read);
    }
    // The loop ended at 12 bits, which this value needs for its last sixteenth.
    model().setTemperature(-25.4375);
    waitForConversions();
    const Temperature_structure t = chip.Register_Temperature_Read();
    EXPECT_EQ(t.strTemperature_degC, "-25.4375");
    EXPECT_EQ(t.strTemperature_degF, "-13.7875");
}

TEST_F(DS1775OnTheSimulatedBridge, WritesThresholdsAndReadsThemBack) {
    EXPECT_EQ(chip.Register_T_OS_Read().dblTemperature_degC, 80.0);  // power-up values
    EXPECT_EQ(chip.Register_T_HYST_Read().dblTemperature_degC, 75.0);
    chip.Register_T_OS_Write(60.5, true);
    // (131 - 32) / 1.8 = 55, which is 0x37 in the high byte.
    chip.Register_T_HYST_Write(131, false);  // 55 degC
    // 60 is 0x3C and the half degree is 0x80 in the low byte.
    EXPECT_EQ(model().tOsRegister(), 0x3C80);
    EXPECT_EQ(model().tHystRegister(), 0x3700);
    EXPECT_EQ(chip.Register_T_OS_Read().strTemperature_degC, "60.5");
    EXPECT_EQ(chip.Register_T_HYST_Read().strTemperature_degF, "131.0");
    // Below the range, so the driver stores its lower limit.
    chip.Register_T_OS_Write(-60, true);
    EXPECT_EQ(chip.Register_T_OS_Read().dblTemperature_degC, -55.0);
}

TEST_F(DS1775OnTheSimulatedBridge, EachSettingChangesOnlyItsField) {
    // Starts from all zeros so that the sum below contains nothing but the four settings.
    chip.Register_Configuration(0x00);
    chip.SetConversionResolution(ELEVEN_BITS);
    chip.FaultToleranceCount(FOUR);
    chip.ConfigurationBit_POL_Set();
    chip.ConfigurationBit_TM_Set();
    // 0x40 for 11 bits, 0x10 for FOUR, 0x04 for POL and 0x02 for TM add up to 0x56.
    EXPECT_EQ(model().configuration(), 0x56);
    EXPECT_EQ(chip.Register_Configuration(), 0x56);
    EXPECT_EQ(chip.FaultToleranceCount(), FOUR);
    chip.FaultToleranceCount(SIX);
    EXPECT_EQ(chip.FaultToleranceCount(), SIX);
    chip.ConfigurationBit_TM_Clear();
    chip.ConfigurationBit_POL_Clear();
    chip.FaultToleranceCount(ONE);
    // The resolution is the one setting not taken back, so its 0x40 remains.
    EXPECT_EQ(chip.Register_Configuration(), 0x40);
    EXPECT_TRUE(raises([&] { chip.FaultToleranceCount(static_cast<FAULT_TOLERANCE_COUNT>(3)); },
                       ILLEGAL_FAULT_TOLERANCE_COUNT,
                       "clsDS1775_v100: Property Let FaultToleranceCount"));
    // The refused count must not have altered the register.
    EXPECT_EQ(model().configuration(), 0x40);
}

TEST_F(DS1775OnTheSimulatedBridge, ShutdownKeepsTheLastTemperature) {
    chip.SetConversionResolutionTo_12_Bits();
    model().setTemperature(21.0);
    waitForConversions();
    chip.ConfigurationBit_SD_Set();
    EXPECT_EQ(model().configuration() & 0x01, 0x01);
    // A change during shutdown, which a chip that was still converting would pick up during the
    // wait below.
    model().setTemperature(35.0);
    waitForConversions();
    EXPECT_EQ(chip.Register_Temperature_Read().dblTemperature_degC, 21.0);
    // Conversions resume, and the new temperature finally arrives.
    chip.ConfigurationBit_SD_Clear();
    waitForConversions();
    EXPECT_EQ(chip.Register_Temperature_Read().dblTemperature_degC, 35.0);
}

TEST_F(DS1775OnTheSimulatedBridge, TheAddressSelectsTheChipAndAMissingChipIsNotAcknowledged) {
    chip.DeviceAddress(0x4F);
    chip.Register_T_OS_Write(99, true);
    EXPECT_EQ(model(0x4F).tOsRegister(), 0x6300);
    // Still the power-up value, 80 degC.
    EXPECT_EQ(model(0x49).tOsRegister(), 0x5000);
    chip.DeviceAddress(0x4E);
    // The setter reads the configuration first, so it is already this read that finds no chip. The
    // error names the setter all the same.
    EXPECT_TRUE(raises([&] { chip.SetConversionResolutionTo_12_Bits(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsDS1775_v100: SetConversionResolutionTo_12_Bits"));
    // The failed transaction must not leave the bus blocked for the chips that are present.
    chip.DeviceAddress(0x49);
    EXPECT_EQ(chip.Register_T_OS_Read().dblTemperature_degC, 80.0);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
