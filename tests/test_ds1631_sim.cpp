// The DS1631 driver end to end: the library over a real pseudo-terminal to the simulated bridge
// and its DS1631 model.

#include <gtest/gtest.h>

#if KALO_HAVE_SIM

#include <chrono>
#include <thread>

#include <kalo_sim/kalo_sim.h>

#include "kalo/clsDS1631_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

constexpr std::uint8_t kPort = 31;
constexpr double kTimeScale = 0.01;  // a 750 ms conversion takes 7.5 ms

class DS1631OnTheSimulatedBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        bridge = sim::SimulatedBridge::Builder()
                     .withChip<sim::Ds1631Model>(0x48)
                     .withChip<sim::Ds1631Model>(0x4D)
                     .timeScale(kTimeScale)
                     .build();
        MapCommunicationPort(kPort, bridge->devicePath());
        serialPort.CommunicationPort_OpenByPortNumber(kPort);
    }
    void TearDown() override { MapCommunicationPort(kPort, ""); }

    sim::Ds1631Model& model(std::uint8_t address = 0x48) {
        return bridge->chip<sim::Ds1631Model>(address);
    }

    // Waits for a conversion at the chip's resolution to finish (DONE set), with slack.
    static void waitForConversion(clsDS1631_v100& chip) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while ((chip.Register_Configuration() & 0x80) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::unique_ptr<sim::SimulatedBridge> bridge;
    clsSerialPort_v100 serialPort;
};

TEST_F(DS1631OnTheSimulatedBridge, ReadsTheSensedTemperature) {
    clsDS1631_v100 chip;
    // One conversion per start command, at 12 bits.
    chip.Register_Configuration(0x0D);
    EXPECT_EQ(model().configuration() & 0x0F, 0x0D);
    EXPECT_FALSE(model().converting());  // the chip powers up idle; the write starts nothing
    struct Sensed {
        double degC;
        double read;
        const char* textC;
        const char* textF;
    };
    const Sensed cases[] = {
        {23.5, 23.5, "23.5", "74.3"},
        {25.0625, 25.0625, "25.0625", "77.1125"},
        {-25.4375, -25.4375, "-25.4375", "-13.7875"},
        {25.3, 25.25, "25.25", "77.45"},  // quantised down to the sixteenth
        {-0.01, -0.0625, "-0.0625", "31.8875"},
        {140, 125, "125.0", "257.0"},  // the chip's range ends at +125
    };
    for (const Sensed& s : cases) {
        SCOPED_TRACE(s.degC);
        model().setTemperature(s.degC);
        chip.TemperatureConversion_Start();
        waitForConversion(chip);
        const Temperature_structure t = chip.Register_Temperature_Read();
        EXPECT_EQ(t.bytRawTemperatureSensorRegister_MSB, model().temperatureRegister() >> 8);
        EXPECT_EQ(t.bytRawTemperatureSensorRegister_LSB, model().temperatureRegister() & 0xFF);
        EXPECT_EQ(t.dblTemperature_degC, s.read);
        EXPECT_EQ(t.strTemperature_degC, s.textC);
        EXPECT_EQ(t.strTemperature_degF, s.textF);
    }
}

TEST_F(DS1631OnTheSimulatedBridge, ContinuousConversionsFollowTheTemperature) {
    clsDS1631_v100 chip;
    chip.Register_Configuration(0x0C);  // continuous, 12 bits
    model().setTemperature(-10.5);
    chip.TemperatureConversion_Start();
    waitForConversion(chip);
    EXPECT_EQ(chip.Register_Temperature_Read().dblTemperature_degC, -10.5);
    model().setTemperature(30.125);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // several conversions
    EXPECT_EQ(chip.Register_Temperature_Read().dblTemperature_degC, 30.125);
    chip.TemperatureConversion_Stop();
    EXPECT_FALSE(model().converting());
}

TEST_F(DS1631OnTheSimulatedBridge, WritesThresholdsAndReadsThemBack) {
    clsDS1631_v100 chip;
    chip.Register_TH_Write(30, true);
    chip.Register_TL_Write(14, false);  // -10 degC
    EXPECT_EQ(model().thRegister(), 0x1E00);
    EXPECT_EQ(model().tlRegister(), 0xF600);
    EXPECT_FALSE(model().eepromBusy());  // the 100 ms pause outlasts the EEPROM write
    Temperature_structure th = chip.Register_TH_Read();
    Temperature_structure tl = chip.Register_TL_Read();
    EXPECT_EQ(th.dblTemperature_degC, 30.0);
    EXPECT_EQ(th.strTemperature_degF, "86.0");
    EXPECT_EQ(tl.dblTemperature_degC, -10.0);
    EXPECT_EQ(tl.strTemperature_degC, "-10.0");
    // Out of the chip's range: clamped.
    chip.Register_TH_Write(500, false);
    chip.Register_TL_Write(-80, true);
    EXPECT_EQ(chip.Register_TH_Read().dblTemperature_degC, 125.0);
    EXPECT_EQ(chip.Register_TL_Read().dblTemperature_degC, -55.0);
}

TEST_F(DS1631OnTheSimulatedBridge, WritesTheConfigurationAndReadsItBack) {
    clsDS1631_v100 chip;
    EXPECT_EQ(chip.Register_Configuration() & 0x8F, 0x8C);  // power-up: DONE, 12 bits
    for (std::uint8_t written : {std::uint8_t{0x03}, std::uint8_t{0x0B}, std::uint8_t{0x00},
                                 std::uint8_t{0x06}, std::uint8_t{0x0D}}) {
        SCOPED_TRACE(written);
        chip.Register_Configuration(written);
        EXPECT_FALSE(model().eepromBusy());
        EXPECT_EQ(chip.Register_Configuration() & 0x0F, written);
    }
    // The thermostat flags are written like any other bit: after a conversion above TH, THF
    // is set and a write of 0 clears it.
    chip.Register_TH_Write(20, true);
    model().setTemperature(26);
    chip.TemperatureConversion_Start();
    waitForConversion(chip);
    EXPECT_EQ(chip.Register_Configuration() & 0x40, 0x40);
    // The write restarts the one-shot conversion; between TL and TH it raises no flag.
    model().setTemperature(15);
    chip.Register_Configuration(0x0D);
    waitForConversion(chip);
    EXPECT_EQ(chip.Register_Configuration() & 0x40, 0x00);
}

TEST_F(DS1631OnTheSimulatedBridge, TheAddressSelectsTheChipAndAMissingChipIsNotAcknowledged) {
    clsDS1631_v100 chip;
    chip.DeviceAddress(0x4D);
    chip.Register_TH_Write(42.5, true);
    EXPECT_EQ(model(0x4D).thRegister(), 0x2A80);
    EXPECT_EQ(model(0x48).thRegister(), 0x0F00);  // the other chip is untouched
    chip.DeviceAddress(0x4E);
    EXPECT_TRUE(raises([&] { chip.Register_Temperature_Read(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsDS1631_v100: Register_Temperature_Read"));
    // After the bus reset the bus works again.
    chip.DeviceAddress(0x48);
    EXPECT_EQ(chip.Register_TH_Read().dblTemperature_degC, 15.0);
}

TEST_F(DS1631OnTheSimulatedBridge, SoftwarePowerOnResetRestoresThePowerUpState) {
    clsDS1631_v100 chip;
    chip.Register_Configuration(0x00);  // continuous, 9 bits
    chip.TemperatureConversion_Start();
    EXPECT_TRUE(model().converting());
    chip.SoftwarePowerOnReset();
    EXPECT_FALSE(model().converting());
    EXPECT_EQ(chip.Register_Configuration() & 0x0C, 0x0C);  // back to 12 bits
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
