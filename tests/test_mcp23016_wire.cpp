// The MCP23016 driver's transactions, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kalo/clsMCP23016_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {
namespace {

using Get = std::uint8_t (clsMCP23016_v100::*)();
using Let = void (clsMCP23016_v100::*)(std::uint8_t);

// One row for the loops below, which run the same script against every register through pointers
// to the driver's members.
struct Register {
    const char* name;
    std::uint8_t address;
    Get get;
    // Check it before calling: the rows for INTCAP0 and INTCAP1 have no setter to point to.
    Let let;  // nullptr: read-only
};

// Getter and setter share one name, so the type of the field being filled, Get or Let, picks the
// overload. The addresses run from 0x00 to 0x0B and are the bytes expected on the wire.
const Register kRegisters[] = {
    {"GP0", 0x00, &clsMCP23016_v100::Register_GP0, &clsMCP23016_v100::Register_GP0},
    {"GP1", 0x01, &clsMCP23016_v100::Register_GP1, &clsMCP23016_v100::Register_GP1},
    {"OLAT0", 0x02, &clsMCP23016_v100::Register_OLAT0, &clsMCP23016_v100::Register_OLAT0},
    {"OLAT1", 0x03, &clsMCP23016_v100::Register_OLAT1, &clsMCP23016_v100::Register_OLAT1},
    {"IPOL0", 0x04, &clsMCP23016_v100::Register_IPOL0, &clsMCP23016_v100::Register_IPOL0},
    {"IPOL1", 0x05, &clsMCP23016_v100::Register_IPOL1, &clsMCP23016_v100::Register_IPOL1},
    {"IODIR0", 0x06, &clsMCP23016_v100::Register_IODIR0, &clsMCP23016_v100::Register_IODIR0},
    {"IODIR1", 0x07, &clsMCP23016_v100::Register_IODIR1, &clsMCP23016_v100::Register_IODIR1},
    {"INTCAP0", 0x08, &clsMCP23016_v100::Register_INTCAP0, nullptr},
    {"INTCAP1", 0x09, &clsMCP23016_v100::Register_INTCAP1, nullptr},
    {"IOCON0", 0x0A, &clsMCP23016_v100::Register_IOCON0, &clsMCP23016_v100::Register_IOCON0},
    {"IOCON1", 0x0B, &clsMCP23016_v100::Register_IOCON1, &clsMCP23016_v100::Register_IOCON1},
};

// The interrupt captures can only be read.
template <class T>
concept LetsINTCAP0 = requires(T& m) {
    // The call is only checked for validity, not run. The type has to be a template parameter: on
    // a concrete class a missing overload would stop the build instead of making the concept
    // false.
    m.Register_INTCAP0(std::uint8_t{0});
};
template <class T>
concept LetsINTCAP1 = requires(T& m) {
    m.Register_INTCAP1(std::uint8_t{0});
};
template <class T>
concept LetsIOCON1 = requires(T& m) {
    m.Register_IOCON1(std::uint8_t{0});
};
static_assert(!LetsINTCAP0<clsMCP23016_v100>);
static_assert(!LetsINTCAP1<clsMCP23016_v100>);
// A setter that does exist must be found; otherwise a misspelt call would make the two negative
// checks pass for the wrong reason.
static_assert(LetsIOCON1<clsMCP23016_v100>);

// Builds the error source a failed read must carry; for GP0 it is "clsMCP23016_v100: Property Get
// Register_GP0".
std::string getSource(const Register& r) {
    return std::string("clsMCP23016_v100: Property Get Register_") + r.name;
}
std::string letSource(const Register& r) {
    return std::string("clsMCP23016_v100: Property Let Register_") + r.name;
}

class MCP23016Wire : public ::testing::Test {
  protected:
    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }

    // Must stay ahead of the port and the driver: members are destroyed in reverse order, so the
    // bridge outlives both.
    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    clsMCP23016_v100 expander;
};

// Each expect pairs the bytes the driver sends with the bridge's answer. 0x80 is START, 0x91 sends
// the byte that follows it, and 0x82 is STOP. The first byte sent is the chip address moved up one
// bit: 0x20 becomes 0x40.
TEST_F(MCP23016Wire, TheWorkedExampleGoesOutExactly) {
    // Register_IODIR0 = 0xF0, then Register_GP1, at the default address, as raw bridge bytes.
    bridge.expect({0x80}, {0x00})
        .expect({0x91, 0x40}, {0x00, 0x00})
        .expect({0x91, 0x06}, {0x00, 0x00})
        .expect({0x91, 0xF0}, {0x00, 0x00})
        .expect({0x82}, {0x00});
    // A read first writes the register address, 0x01, then issues a REPEATED START (0x81) and
    // addresses the chip again as 0x41, with the read bit set. 0xA2 receives the single byte, and
    // the value 0x5A follows the status in its answer.
    bridge.expect({0x80}, {0x00})
        .expect({0x91, 0x40}, {0x00, 0x00})
        .expect({0x91, 0x01}, {0x00, 0x00})
        .expect({0x81}, {0x00})
        .expect({0x91, 0x41}, {0x00, 0x00})
        .expect({0xA2}, {0x00, 0x5A})
        .expect({0x82}, {0x00});
    expander.Register_IODIR0(0xF0);
    EXPECT_EQ(expander.Register_GP1(), 0x5A);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(MCP23016Wire, EveryRegisterReadIsOneTransactionWithOneByte) {
    for (const Register& r : kRegisters) {
        SCOPED_TRACE(r.name);
        // Gives each register its own value, such as 0xC7 for IODIR1 at 0x07, so a result left
        // over from the previous register would not match.
        std::uint8_t value = static_cast<std::uint8_t>(0xC0 | r.address);
        bridge.start().send(0x40).send(r.address).restart().send(0x41).receiveNack(value).stop();
        EXPECT_EQ((expander.*r.get)(), value);
        // Checked inside the loop, so a mismatch is reported under the name of the register that
        // caused it.
        EXPECT_TRUE(bridge.finish());
    }
}

TEST_F(MCP23016Wire, EveryRegisterWriteIsOneTransactionWithTheValueUnchanged) {
    for (const Register& r : kRegisters) {
        if (!r.let) continue;
        SCOPED_TRACE(r.name);
        // All bits clear, all bits set, and a value that differs per register, such as 0x3A for
        // IOCON0 at 0x0A. A masked or swapped bit would change at least one of them.
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF},
                                   static_cast<std::uint8_t>(0x30 + r.address)}) {
            bridge.start().send(0x40).send(r.address).send(value).stop();
            (expander.*r.let)(value);
            EXPECT_TRUE(bridge.finish());
        }
    }
}

TEST_F(MCP23016Wire, TheDeviceAddressSelectsBothAddressBytes) {
    EXPECT_EQ(expander.DeviceAddress(), 0x20);
    expander.DeviceAddress(0x27);
    EXPECT_EQ(expander.DeviceAddress(), 0x27);
    // 0x27 doubled is 0x4E for writing, and 0x4F with the read bit. Both must follow the new
    // address, or the read would turn to another chip halfway.
    bridge.start().send(0x4E).send(0x08).restart().send(0x4F).receiveNack(0x12).stop();
    EXPECT_EQ(expander.Register_INTCAP0(), 0x12);
    bridge.start().send(0x4E).send(0x07).send(0x00).stop();
    expander.Register_IODIR1(0x00);
    EXPECT_TRUE(bridge.finish());

    expander.DeviceAddress(0x23);
    bridge.start().send(0x46).send(0x00).restart().send(0x47).receiveNack(0x00).stop();
    expander.Register_GP0();
    EXPECT_TRUE(bridge.finish());
}

TEST_F(MCP23016Wire, AnAddressOutsideTheRangeIsRefusedAndChangesNothing) {
    expander.DeviceAddress(0x25);
    // 0x1F and 0x28 lie directly outside the accepted range of 0x20 to 0x27. The values are held
    // as int so that the trace prints a number and not a character.
    for (int bad : {0x1F, 0x28, 0xFF, 0x00, 0x48}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(raises([&] { expander.DeviceAddress(static_cast<std::uint8_t>(bad)); },
                           ILLEGAL_DEVICE_ADDRESS, "clsMCP23016_v100: Property Let DeviceAddress"));
        EXPECT_EQ(expander.DeviceAddress(), 0x25);
    }
    expander.DeviceAddress(0x20);
    EXPECT_EQ(expander.DeviceAddress(), 0x20);
    EXPECT_TRUE(bridge.finish());  // setting the address sent nothing
    // After the refusals the driver still works, and 0x40 shows that it uses the address set last.
    bridge.start().send(0x40).send(0x0A).send(0x01).stop();
    expander.Register_IOCON0(0x01);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(MCP23016Wire, ANoChipAtTheAddressStopsEveryAccessAfterTheWriteAddress) {
    for (const Register& r : kRegisters) {
        SCOPED_TRACE(r.name);
        // One script serves reads and writes, as both begin with the write address 0x40. The
        // register address must not follow the NACK, and the bus reset stands where a STOP would.
        bridge.start().sendNack(0x40).busReset();
        EXPECT_TRUE(raises([&] { (expander.*r.get)(); }, SLAVE_DID_NOT_ACKNOWLEDGE, getSource(r)));
        EXPECT_TRUE(bridge.finish());
        if (!r.let) continue;
        bridge.start().sendNack(0x40).busReset();
        EXPECT_TRUE(
            raises([&] { (expander.*r.let)(0x55); }, SLAVE_DID_NOT_ACKNOWLEDGE, letSource(r)));
        EXPECT_TRUE(bridge.finish());
    }
}

// Each script breaks off one byte further into a transaction and ends in a bus reset. A further
// byte or a STOP from the driver would not match the script.
TEST_F(MCP23016Wire, ANackOnAnyLaterByteAlsoResetsTheBusAndEndsTheTransaction) {
    // Register address of a write, data byte of a write.
    bridge.start().send(0x40).sendNack(0x02).busReset();
    EXPECT_TRUE(raises([&] { expander.Register_OLAT0(0x0F); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsMCP23016_v100: Property Let Register_OLAT0"));
    bridge.start().send(0x40).send(0x02).sendNack(0x0F).busReset();
    EXPECT_TRUE(raises([&] { expander.Register_OLAT0(0x0F); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsMCP23016_v100: Property Let Register_OLAT0"));
    // Register address of a read, read address after the REPEATED START.
    bridge.start().send(0x40).sendNack(0x05).busReset();
    EXPECT_TRUE(raises([&] { expander.Register_IPOL1(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsMCP23016_v100: Property Get Register_IPOL1"));
    // Here the register address was already accepted, so the failure falls between the two halves
    // of the read, and no receive may follow.
    bridge.start().send(0x40).send(0x05).restart().sendNack(0x41).busReset();
    EXPECT_TRUE(raises([&] { expander.Register_IPOL1(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsMCP23016_v100: Property Get Register_IPOL1"));
    EXPECT_TRUE(bridge.finish());
}

TEST_F(MCP23016Wire, AFailedBusResetIsReportedInsteadOfTheNack) {
    // The reset answers 0x01 instead of success. The caller then gets the reset error, which takes
    // the place of the NACK that led to it.
    bridge.start().sendNack(0x40).busReset(0x01);
    EXPECT_TRUE(raises([&] { expander.Register_GP0(0x00); }, SOFTWARE_RESET_FAILED,
                       "clsMCP23016_v100: Property Let Register_GP0"));
    EXPECT_TRUE(bridge.finish());
}

TEST_F(MCP23016Wire, ABusMasterErrorPassesThroughWithNoResetOrStop) {
    // The bridge itself refuses the REPEATED START with status 0x02. Unlike a NACK, this ends the
    // script at once, with neither a reset nor a STOP.
    bridge.start().send(0x40).send(0x09).restart(0x02);
    EXPECT_TRUE(raises([&] { expander.Register_INTCAP1(); }, REPEATED_START_CONDITION_FAILED,
                       "clsMCP23016_v100: Property Get Register_INTCAP1"));
    bridge.start().send(0x40).send(0x0B).send(0x00).stop(0x04);
    EXPECT_TRUE(raises([&] { expander.Register_IOCON1(0x00); }, STOP_CONDITION_FAILED,
                       "clsMCP23016_v100: Property Let Register_IOCON1"));
    EXPECT_TRUE(bridge.finish());
}

// The port is shared: destroying a second driver closes it for the first as well. The next read
// then fails before a byte goes out, so nothing is scripted for it.
TEST_F(MCP23016Wire, EndingOneDriverClosesThePortForTheOthers) {
    { clsMCP23016_v100 another; }
    EXPECT_TRUE(raises([&] { expander.Register_GP0(); }, SERIAL_PORT_NOT_OPEN,
                       "clsMCP23016_v100: Property Get Register_GP0"));
    // Reopens the port without naming it again; the driver that just failed can be used further as
    // it is.
    serialPort.CommunicationPort_OpenExistingPort();
    bridge.start().send(0x40).send(0x00).restart().send(0x41).receiveNack(0xA5).stop();
    EXPECT_EQ(expander.Register_GP0(), 0xA5);
    EXPECT_TRUE(bridge.finish());
}

}  // namespace
}  // namespace kalo::test
