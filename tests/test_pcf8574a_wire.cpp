// The PCF8574A driver's transactions, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <cstdint>

#include "kalo/clsPCF8574A_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {
namespace {

// Scripts the exact bus traffic of the PCF8574A driver and checks values, errors and the absence
// of extra bytes. A test queues its expected transactions first, then calls the driver, and
// finish() tells whether the script was met. The bridge is declared ahead of the port and the
// driver so that it outlives them.
class PCF8574AWire : public ::testing::Test {
  protected:
    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }

    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    clsPCF8574A_v100 expander;
};

TEST_F(PCF8574AWire, AReadIsOneByteWithMasterNackAndEveryReadGoesToTheChip) {
    // Two different values are scripted, so a driver that returned a remembered byte would fail on
    // the second read. 0x71 is 0x38 doubled plus the read bit; no register address comes before
    // the data.
    bridge.start().send(0x71).receiveNack(0xF0).stop();
    bridge.start().send(0x71).receiveNack(0x0F).stop();
    EXPECT_EQ(expander.PCF8574A_Port(), 0xF0);
    EXPECT_EQ(expander.PCF8574A_Port(), 0x0F);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(PCF8574AWire, AWriteSendsTheByteUnmasked) {
    // 0x80 and 0x01 set only the outermost bits, which a mask or a shift would lose first.
    for (int v : {0xFF, 0x00, 0x80, 0x01, 0x5A}) {
        SCOPED_TRACE(v);
        auto value = static_cast<std::uint8_t>(v);
        bridge.start().send(0x70).send(value).stop();
        expander.PCF8574A_Port(value);
        EXPECT_TRUE(bridge.finish());
    }
}

TEST_F(PCF8574AWire, EveryAddressInTheRangeSelectsItsAddressBytes) {
    EXPECT_EQ(expander.DeviceAddress(), 0x38);
    for (int address = 0x38; address <= 0x3F; ++address) {
        SCOPED_TRACE(address);
        expander.DeviceAddress(static_cast<std::uint8_t>(address));
        EXPECT_EQ(expander.DeviceAddress(), address);
        // Address 0x3C, for example, gives 0x78 for writing and 0x79 for reading.
        auto write = static_cast<std::uint8_t>(address * 2);
        bridge.start().send(static_cast<std::uint8_t>(write | 1)).receiveNack(0xFF).stop();
        bridge.start().send(write).send(0xAA).stop();
        expander.PCF8574A_Port();
        expander.PCF8574A_Port(0xAA);
        EXPECT_TRUE(bridge.finish());
    }
}

TEST_F(PCF8574AWire, AnAddressOutsideTheRangeIsRefusedAndChangesNothing) {
    expander.DeviceAddress(0x3C);
    // 0x37 and 0x40 are the direct neighbours of the accepted range, 0x38 to 0x3F.
    for (int bad : {0x37, 0x40, 0x00, 0x20, 0xFF}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(raises([&] { expander.DeviceAddress(static_cast<std::uint8_t>(bad)); },
                           ILLEGAL_DEVICE_ADDRESS, "clsPCF8574A_v100: Property Let DeviceAddress"));
        EXPECT_EQ(expander.DeviceAddress(), 0x3C);
    }
    EXPECT_TRUE(bridge.finish());  // nothing was sent
    // 0x79 is 0x3C doubled plus the read bit, so the transfer itself, and not just the getter,
    // still uses the address from before the refusals.
    bridge.start().send(0x79).receiveNack(0x00).stop();
    expander.PCF8574A_Port();
    EXPECT_TRUE(bridge.finish());
}

// The three places where a chip can refuse a byte are taken in turn. In each the bus reset is the
// last thing sent, and the error names the property that was called.
TEST_F(PCF8574AWire, ANackResetsTheBusAndEndsTheTransaction) {
    // The read address: no receive follows.
    bridge.start().sendNack(0x71).busReset();
    EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsPCF8574A_v100: Property Get PCF8574A_Port"));
    EXPECT_TRUE(bridge.finish());
    // The write address: the data byte is not sent.
    bridge.start().sendNack(0x70).busReset();
    EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(0x12); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsPCF8574A_v100: Property Let PCF8574A_Port"));
    EXPECT_TRUE(bridge.finish());
    // The data byte: no STOP of the driver's own.
    bridge.start().send(0x70).sendNack(0x12).busReset();
    EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(0x12); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsPCF8574A_v100: Property Let PCF8574A_Port"));
    EXPECT_TRUE(bridge.finish());
}

TEST_F(PCF8574AWire, ABusMasterErrorPassesThroughWithNoResetOrStop) {
    // A failing receive answers with its status alone, 0x01, and no data byte. The driver must act
    // on the status and not wait for a second byte.
    bridge.start().send(0x71).expect({0xA2}, {0x01});
    EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(); }, RECEIVE_BYTE_FAILED,
                       "clsPCF8574A_v100: Property Get PCF8574A_Port"));
    // The send fails the same way: a single 0x02 instead of a status followed by the acknowledge
    // byte. As this is the bridge's error and not a NACK, no reset is scripted.
    bridge.start().send(0x70).expect({0x91, 0x33}, {0x02});
    EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(0x33); }, SEND_BYTE_FAILED,
                       "clsPCF8574A_v100: Property Let PCF8574A_Port"));
    EXPECT_TRUE(bridge.finish());
}

}  // namespace
}  // namespace kalo::test
