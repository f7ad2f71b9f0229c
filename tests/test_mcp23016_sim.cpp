// The MCP23016 driver end to end, against the simulated bridge over a pseudo-terminal.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <kalo_sim/kalo_sim.h>
#include <memory>

#include "kalo/clsMCP23016_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

// Runs the driver against simulated chips at 0x20 and 0x27, so a register call crosses the serial
// port and its effect is checked on the chip model, or a level set on the model is read back
// through the driver. Each test gets a new bridge, port object and driver. SetUp must map port 32
// to the bridge's device path before it opens that number. Failed accesses are also checked for
// leaving the bus idle.
constexpr std::uint8_t kPort = 32;

class MCP23016Sim : public ::testing::Test {
  protected:
    void SetUp() override {
        MapCommunicationPort(kPort, bridge->devicePath());
        serialPort.CommunicationPort_OpenByPortNumber(kPort);
    }
    void TearDown() override { MapCommunicationPort(kPort, ""); }

    sim::Mcp23016Model& chip(std::uint8_t address = 0x20) {
        return bridge->chip<sim::Mcp23016Model>(address);
    }

    // Declared first, so it is destroyed last: the driver and the port object go away while the
    // bridge still exists.
    std::unique_ptr<sim::SimulatedBridge> bridge = sim::SimulatedBridge::Builder()
                                                       .withChip<sim::Mcp23016Model>(0x20)
                                                       .withChip<sim::Mcp23016Model>(0x27)
                                                       .build();
    clsSerialPort_v100 serialPort;
    clsMCP23016_v100 expander;
};

TEST_F(MCP23016Sim, APowerUpChipReadsAllInputs) {
    EXPECT_EQ(expander.Register_IODIR0(), 0xFF);
    EXPECT_EQ(expander.Register_IODIR1(), 0xFF);
    EXPECT_EQ(expander.Register_OLAT0(), 0x00);
    EXPECT_EQ(expander.Register_IPOL1(), 0x00);
    EXPECT_EQ(expander.Register_IOCON0(), 0x00);
}

TEST_F(MCP23016Sim, PinsDrivenFromOutsideAreReadBack) {
    chip().setExternalLevels(0, 0xA5);
    chip().setExternalLevels(1, 0x3C);
    EXPECT_EQ(expander.Register_GP0(), 0xA5);
    EXPECT_EQ(expander.Register_GP1(), 0x3C);

    expander.Register_IPOL0(0x0F);  // the low four inputs of port 0 read inverted
    EXPECT_EQ(expander.Register_IPOL0(), 0x0F);
    // The chip applies the polarity: 0xA5 ^ 0x0F = 0xAA. Port 1 has a polarity register of its own
    // and still reads 0x3C.
    EXPECT_EQ(expander.Register_GP0(), 0xAA);
    EXPECT_EQ(expander.Register_GP1(), 0x3C);
}

TEST_F(MCP23016Sim, OutputsWrittenAreSeenOnThePins) {
    expander.Register_IODIR1(0x00);  // port 1 all outputs
    expander.Register_GP1(0x96);
    EXPECT_EQ(chip().pinLevels(1), 0x96);
    EXPECT_EQ(expander.Register_OLAT1(), 0x96);
    EXPECT_EQ(expander.Register_GP1(), 0x96);

    // Port 0 half and half: the low nibble drives the latch, the high nibble reads the outside.
    chip().setExternalLevels(0, 0x50);
    expander.Register_IODIR0(0xF0);
    expander.Register_OLAT0(0x0C);
    // Latch bits 0x0C and outside bits 0x50 combine to 0x5C; neither source may leak into the
    // other's nibble.
    EXPECT_EQ(chip().pinLevels(0), 0x5C);
    EXPECT_EQ(expander.Register_GP0(), 0x5C);
}

TEST_F(MCP23016Sim, AnInputChangeIsCapturedInINTCAP) {
    // This read sets the starting point, all pins high. The later change to 0x7E drops bits 7 and
    // 0, and the capture holds the levels after the change.
    EXPECT_EQ(expander.Register_GP1(), 0xFF);
    chip().setExternalLevels(1, 0x7E);
    EXPECT_EQ(expander.Register_INTCAP1(), 0x7E);
    EXPECT_EQ(expander.Register_INTCAP0(), chip().reg(0x08));
}

TEST_F(MCP23016Sim, TheDeviceAddressSelectsTheChip) {
    expander.DeviceAddress(0x27);
    expander.Register_IODIR0(0x00);
    expander.Register_GP0(0x81);
    EXPECT_EQ(chip(0x27).pinLevels(0), 0x81);
    EXPECT_EQ(chip(0x20).reg(0x06), 0xFF);  // the chip at 0x20 was not touched

    // The setter accepts 0x23 because it is in range; the missing chip shows only when a register
    // is accessed.
    expander.DeviceAddress(0x23);  // nobody there
    EXPECT_TRUE(raises([&] { expander.Register_GP0(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsMCP23016_v100: Property Get Register_GP0"));
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);
}

TEST_F(MCP23016Sim, ARefusedRegisterByteIsReportedAsANack) {
    // The chip refuses a write of the data byte when the bridge reports it unacknowledged.
    bridge->inject(sim::Fault::nackByte(0x42));
    EXPECT_TRUE(raises([&] { expander.Register_OLAT0(0x42); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsMCP23016_v100: Property Let Register_OLAT0"));
    EXPECT_EQ(bridge->busState(), sim::BusState::Idle);
    // The injected fault was used up by the first try, so the same write now goes through with no
    // recovery call in between.
    expander.Register_OLAT0(0x42);
    EXPECT_EQ(expander.Register_OLAT0(), 0x42);
}

}  // namespace
}  // namespace kalo::test

#endif  // KALO_HAVE_SIM
