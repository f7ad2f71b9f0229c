// The PCF8574A driver end to end, against the simulated bridge over a pseudo-terminal.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <kalo_sim/kalo_sim.h>
#include <memory>

#include "kalo/clsPCF8574A_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

// Drives the PCF8574A driver against simulated chips at 0x38 and 0x3F and compares what it reads
// and writes with the model's latch and pins. The fixture builds the bridge, maps port 33 to its
// device path and only then opens the port. The chip has one port byte and no direction register,
// so the tests turn on how the latch and the outside levels combine.
constexpr std::uint8_t kPort = 33;

class PCF8574ASim : public ::testing::Test {
  protected:
    void SetUp() override {
        MapCommunicationPort(kPort, bridge->devicePath());
        serialPort.CommunicationPort_OpenByPortNumber(kPort);
    }
    void TearDown() override { MapCommunicationPort(kPort, ""); }

    sim::Pcf8574aModel& chip(std::uint8_t address = 0x38) {
        return bridge->chip<sim::Pcf8574aModel>(address);
    }

    // Comes before the port and the driver so that it is destroyed after them.
    std::unique_ptr<sim::SimulatedBridge> bridge = sim::SimulatedBridge::Builder()
                                                       .withChip<sim::Pcf8574aModel>(0x38)
                                                       .withChip<sim::Pcf8574aModel>(0x3F)
                                                       .build();
    clsSerialPort_v100 serialPort;
    clsPCF8574A_v100 expander;
};

TEST_F(PCF8574ASim, PinsPulledLowFromOutsideAreReadBack) {
    EXPECT_EQ(expander.PCF8574A_Port(), 0xFF);  // latch 0xFF at power-up, nothing driving
    chip().setExternalLevels(0xA5);
    EXPECT_EQ(expander.PCF8574A_Port(), 0xA5);
    chip().setExternalLevels(0x00);
    EXPECT_EQ(expander.PCF8574A_Port(), 0x00);
}

TEST_F(PCF8574ASim, OutputsWrittenAreSeenOnThePins) {
    expander.PCF8574A_Port(0x0F);
    EXPECT_EQ(chip().latch(), 0x0F);
    EXPECT_EQ(chip().pinLevels(), 0x0F);
    EXPECT_EQ(expander.PCF8574A_Port(), 0x0F);

    // Pins written 1 are inputs too: the outside pulls bit 0 low.
    chip().setExternalLevels(0xFE);
    // A pin is high only if the latch and the outside both leave it high: 0x0F & 0xFE = 0x0E.
    EXPECT_EQ(expander.PCF8574A_Port(), 0x0E);
    // The outside still holds bits 1 to 7 high, yet a written 0 wins on each pin.
    expander.PCF8574A_Port(0x00);
    EXPECT_EQ(chip().pinLevels(), 0x00);
}

TEST_F(PCF8574ASim, TheDeviceAddressSelectsTheChip) {
    expander.DeviceAddress(0x3F);
    expander.PCF8574A_Port(0x5A);
    EXPECT_EQ(chip(0x3F).latch(), 0x5A);
    // The chip not addressed keeps its power-up latch.
    EXPECT_EQ(chip(0x38).latch(), 0xFF);

    // 0x3A is in range, so only the read can fail.
    expander.DeviceAddress(0x3A);  // nobody there
    EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsPCF8574A_v100: Property Get PCF8574A_Port"));
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
