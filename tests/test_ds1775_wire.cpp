// The DS1775 driver's transactions, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kalo/clsDS1775_v100.h"
#include "support/BusFixture.h"
#include "support/ThermometerScripts.h"

namespace kalo::test {
namespace {

// Script pieces for the chip at the default address (write 0x90, read 0x91).
void configurationRead(ScriptedBridge& b, std::uint8_t value) {
    // The register is chosen by sending 0x01 ahead of the repeated START.
    oneByteRead(b, 0x01, value);
}
// The same pointer byte 0x01, followed by the value in the same transaction.
void configurationWrite(ScriptedBridge& b, std::uint8_t value) {
    oneByteWrite(b, 0x01, value);
}
// The shape of each call that changes one field: a complete read, then a complete write of the
// changed value. The two arguments show which bits were kept and which were replaced.
void readModifyWrite(ScriptedBridge& b, std::uint8_t read, std::uint8_t written) {
    configurationRead(b, read);
    configurationWrite(b, written);
}

// One bridge and one driver serve all the cases of a test. The driver uses the port opened by
// serialPort without being given it.
class DS1775Wire : public ::testing::Test {
  protected:
    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }

    // Destroyed last, after the port and the driver that depend on it.
    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    clsDS1775_v100 chip;
};

// One row of the transaction test: the script is queued first, and the call then has to produce
// exactly that traffic. There are no pause fields, since no operation here is expected to wait.
struct Operation {
    const char* name;
    std::function<void(ScriptedBridge&)> script;
    std::function<void(clsDS1775_v100&)> run;  // runs the operation and checks its result
};

// Most starting values have bits set outside the field concerned, to show that these survive.
// Resolution sits in bits 5 and 6: 0x9F set to 11 bits keeps 0x9F and gains 0x40, giving 0xDF. The
// fault-tolerance count sits in bits 3 and 4, where ONE, TWO, FOUR and SIX are 0x00, 0x08, 0x10
// and 0x18: 0x88 set to FOUR loses 0x08 and gains 0x10, giving 0x90. Thresholds are degrees times
// 256, so the clamped -55 is sent as 0xC900.
const Operation kOperations[] = {
    {"Register_Temperature_Read", [](ScriptedBridge& b) { twoByteRead(b, 0x00, 0xE6, 0x90); },
     [](clsDS1775_v100& c) {
         // 0xE690 taken as a signed number is -6512, and -6512 / 256 = -25.4375.
         expectTemperature(c.Register_Temperature_Read(), 0xE6, 0x90, -25.4375, "-25.4375",
                           "-13.7875");
     }},
    {"Register_T_OS_Read", [](ScriptedBridge& b) { twoByteRead(b, 0x03, 0x50, 0x00); },
     [](clsDS1775_v100& c) {
         // 0x5000 / 256 = 80, and 80 * 1.8 + 32 = 176.
         expectTemperature(c.Register_T_OS_Read(), 0x50, 0x00, 80, "80.0", "176.0");
     }},
    {"Register_T_HYST_Read", [](ScriptedBridge& b) { twoByteRead(b, 0x02, 0x4B, 0x80); },
     [](clsDS1775_v100& c) {
         // The low byte 0x80 is half a degree, so 0x4B80 is 75.5, and 75.5 * 1.8 + 32 = 167.9.
         expectTemperature(c.Register_T_HYST_Read(), 0x4B, 0x80, 75.5, "75.5", "167.9");
     }},
    {"Register_T_OS_Write(80, Celsius)",
     [](ScriptedBridge& b) { twoByteWrite(b, 0x03, 0x50, 0x00); },
     [](clsDS1775_v100& c) { c.Register_T_OS_Write(80, true); }},
    {"Register_T_HYST_Write(75, Celsius)",
     [](ScriptedBridge& b) { twoByteWrite(b, 0x02, 0x4B, 0x00); },
     [](clsDS1775_v100& c) { c.Register_T_HYST_Write(75, true); }},
    {"Register_T_OS_Write(-70, Celsius) is clamped to -55",
     [](ScriptedBridge& b) { twoByteWrite(b, 0x03, 0xC9, 0x00); },
     [](clsDS1775_v100& c) { c.Register_T_OS_Write(-70, true); }},
    {"Register_T_HYST_Write(167, Fahrenheit)",
     [](ScriptedBridge& b) { twoByteWrite(b, 0x02, 0x4B, 0x00); },
     [](clsDS1775_v100& c) { c.Register_T_HYST_Write(167, false); }},
    {"Register_Configuration get", [](ScriptedBridge& b) { configurationRead(b, 0x7F); },
     [](clsDS1775_v100& c) { EXPECT_EQ(c.Register_Configuration(), 0x7F); }},
    {"Register_Configuration let 0xFF, unmasked",
     [](ScriptedBridge& b) { configurationWrite(b, 0xFF); },
     [](clsDS1775_v100& c) { c.Register_Configuration(0xFF); }},
    {"SetConversionResolutionTo_12_Bits, 0x00",
     [](ScriptedBridge& b) { readModifyWrite(b, 0x00, 0x60); },
     [](clsDS1775_v100& c) { c.SetConversionResolutionTo_12_Bits(); }},
    {"SetConversionResolutionTo_9_Bits, 0x7F",
     [](ScriptedBridge& b) { readModifyWrite(b, 0x7F, 0x1F); },
     [](clsDS1775_v100& c) { c.SetConversionResolutionTo_9_Bits(); }},
    {"SetConversionResolutionTo_10_Bits, 0x40",
     [](ScriptedBridge& b) { readModifyWrite(b, 0x40, 0x20); },
     [](clsDS1775_v100& c) { c.SetConversionResolutionTo_10_Bits(); }},
    {"SetConversionResolutionTo_11_Bits, 0x9F",
     [](ScriptedBridge& b) { readModifyWrite(b, 0x9F, 0xDF); },
     [](clsDS1775_v100& c) { c.SetConversionResolutionTo_11_Bits(); }},
    {"SetConversionResolution(TEN_BITS), 0xFF",
     [](ScriptedBridge& b) { readModifyWrite(b, 0xFF, 0xBF); },
     [](clsDS1775_v100& c) { c.SetConversionResolution(TEN_BITS); }},
    {"FaultToleranceCount let SIX, 0x00", [](ScriptedBridge& b) { readModifyWrite(b, 0x00, 0x18); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(SIX); }},
    {"FaultToleranceCount let TWO, 0x18", [](ScriptedBridge& b) { readModifyWrite(b, 0x18, 0x08); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(TWO); }},
    {"FaultToleranceCount let ONE, 0x7F", [](ScriptedBridge& b) { readModifyWrite(b, 0x7F, 0x67); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(ONE); }},
    {"FaultToleranceCount let FOUR, 0x88",
     [](ScriptedBridge& b) { readModifyWrite(b, 0x88, 0x90); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(FOUR); }},
    {"FaultToleranceCount get, 0x78", [](ScriptedBridge& b) { configurationRead(b, 0x78); },
     [](clsDS1775_v100& c) { EXPECT_EQ(c.FaultToleranceCount(), SIX); }},
    {"FaultToleranceCount get, 0x60", [](ScriptedBridge& b) { configurationRead(b, 0x60); },
     [](clsDS1775_v100& c) { EXPECT_EQ(c.FaultToleranceCount(), ONE); }},
    {"FaultToleranceCount get, 0x08", [](ScriptedBridge& b) { configurationRead(b, 0x08); },
     [](clsDS1775_v100& c) { EXPECT_EQ(c.FaultToleranceCount(), TWO); }},
    {"FaultToleranceCount get, 0xF0", [](ScriptedBridge& b) { configurationRead(b, 0xF0); },
     [](clsDS1775_v100& c) { EXPECT_EQ(c.FaultToleranceCount(), FOUR); }},
    {"ConfigurationBit_POL_Set, 0x80", [](ScriptedBridge& b) { readModifyWrite(b, 0x80, 0x84); },
     [](clsDS1775_v100& c) { c.ConfigurationBit_POL_Set(); }},
    {"ConfigurationBit_POL_Clear, 0xFF", [](ScriptedBridge& b) { readModifyWrite(b, 0xFF, 0xFB); },
     [](clsDS1775_v100& c) { c.ConfigurationBit_POL_Clear(); }},
    {"ConfigurationBit_SD_Clear, 0x61", [](ScriptedBridge& b) { readModifyWrite(b, 0x61, 0x60); },
     [](clsDS1775_v100& c) { c.ConfigurationBit_SD_Clear(); }},
    {"ConfigurationBit_SD_Set, 0x80", [](ScriptedBridge& b) { readModifyWrite(b, 0x80, 0x81); },
     [](clsDS1775_v100& c) { c.ConfigurationBit_SD_Set(); }},
    {"ConfigurationBit_TM_Set, 0x00", [](ScriptedBridge& b) { readModifyWrite(b, 0x00, 0x02); },
     [](clsDS1775_v100& c) { c.ConfigurationBit_TM_Set(); }},
    {"ConfigurationBit_TM_Clear, 0xFF", [](ScriptedBridge& b) { readModifyWrite(b, 0xFF, 0xFD); },
     [](clsDS1775_v100& c) { c.ConfigurationBit_TM_Clear(); }},
};

// Runs the table on one bridge without a break, so a byte too many or too few in one case cannot
// pass unnoticed into the next.
TEST_F(DS1775Wire, EachOperationSendsItsTransactionsExactly) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        // The event list grows from case to case; the gap measurement has to begin at this case's
        // own events.
        const std::size_t first = bridge.events().size();
        op.script(bridge);
        op.run(chip);
        // Read before finish() so that the check itself does not lengthen the last gap.
        const Clock::time_point returned = Clock::now();
        // Ends the whole test on a mismatch, because the cases after it would run on a bridge that
        // is out of step.
        ASSERT_TRUE(bridge.finish());
        // The DS1775 keeps its registers in RAM: no write is followed by a pause.
        EXPECT_LT(longestHostPause(bridge.events(), first, returned).count(), 100.0);
    }
}

// Sets each accepted address and writes a threshold through it, then checks that refused values
// leave the last address in place.
TEST_F(DS1775Wire, TheAddressSelectsTheChipWithinItsRangeAndSendsNothing) {
    // The address of a new driver, before anything has set it.
    EXPECT_EQ(chip.DeviceAddress(), 0x48);
    for (std::uint8_t address = 0x48; address <= 0x4F; ++address) {
        SCOPED_TRACE(address);
        chip.DeviceAddress(address);
        EXPECT_EQ(chip.DeviceAddress(), address);
        // The write byte is the address moved up by one bit, from 0x90 for 0x48 to 0x9E for 0x4F.
        // The cast is needed because the product is an int.
        const auto write = static_cast<std::uint8_t>(address * 2);
        // The address is set before this is queued, so no traffic is scripted for the setter. The
        // data bytes are 80 degC as 0x5000.
        bridge.start().send(write).send(0x03).send(0x50).send(0x00).stop();
        chip.Register_T_OS_Write(80, true);
        EXPECT_TRUE(bridge.finish());
    }
    // Held as int and narrowed in the call; each value fits in a byte, so the driver is given the
    // number listed. 0x47 and 0x50 lie directly outside the range.
    for (int refused : {0x47, 0x50, 0x00, 0x08, 0x80, 0xFF}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(raises([&] { chip.DeviceAddress(static_cast<std::uint8_t>(refused)); },
                           ILLEGAL_DEVICE_ADDRESS, "clsDS1775_v100: Property Let DeviceAddress"));
        // Remains from the last pass of the loop above.
        EXPECT_EQ(chip.DeviceAddress(), 0x4F);
    }
    // The refused addresses changed neither address byte.
    bridge.start().send(0x9E).send(0x01).restart().send(0x9F).receiveNack(0x00).stop();
    EXPECT_EQ(chip.Register_Configuration(), 0x00);
}

// One row of the failure test: the script up to the point of failure, the call that meets it, and
// the number and source of the error expected.
struct Failure {
    const char* name;
    std::function<void(ScriptedBridge&)> script;
    std::function<void(clsDS1775_v100&)> run;
    // Tells apart the layer's reasons: an argument refused, a byte not acknowledged, a failed bus
    // condition or a timeout.
    std::int32_t number;
    // Names the public method called, even when the failure occurred in the configuration read or
    // write it makes on the way.
    const char* source;
};

// Illegal arguments are refused at different moments. A resolution is checked before any traffic,
// so its scripts are empty, while a fault-tolerance count is checked after the configuration has
// been read, so its scripts hold that read and no write. Moving either check would break these
// rows. A byte that is not acknowledged leads to a bus reset and ends the operation.
const Failure kFailures[] = {
    {"SetConversionResolution(4): refused before any bus traffic", [](ScriptedBridge&) {},
     [](clsDS1775_v100& c) { c.SetConversionResolution(static_cast<CONVERSION_RESOLUTION>(4)); },
     ILLEGAL_CONVERSION_RESOLUTION, "clsDS1775_v100: SetConversionResolution"},
    {"SetConversionResolution(-1)", [](ScriptedBridge&) {},
     [](clsDS1775_v100& c) { c.SetConversionResolution(static_cast<CONVERSION_RESOLUTION>(-1)); },
     ILLEGAL_CONVERSION_RESOLUTION, "clsDS1775_v100: SetConversionResolution"},
    {"FaultToleranceCount let 3: refused after one read",
     [](ScriptedBridge& b) { configurationRead(b, 0x00); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(static_cast<FAULT_TOLERANCE_COUNT>(3)); },
     ILLEGAL_FAULT_TOLERANCE_COUNT, "clsDS1775_v100: Property Let FaultToleranceCount"},
    {"FaultToleranceCount let 5", [](ScriptedBridge& b) { configurationRead(b, 0x18); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(static_cast<FAULT_TOLERANCE_COUNT>(5)); },
     ILLEGAL_FAULT_TOLERANCE_COUNT, "clsDS1775_v100: Property Let FaultToleranceCount"},
    {"FaultToleranceCount let 0", [](ScriptedBridge& b) { configurationRead(b, 0x7F); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(static_cast<FAULT_TOLERANCE_COUNT>(0)); },
     ILLEGAL_FAULT_TOLERANCE_COUNT, "clsDS1775_v100: Property Let FaultToleranceCount"},
    {"FaultToleranceCount let 7", [](ScriptedBridge& b) { configurationRead(b, 0x00); },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(static_cast<FAULT_TOLERANCE_COUNT>(7)); },
     ILLEGAL_FAULT_TOLERANCE_COUNT, "clsDS1775_v100: Property Let FaultToleranceCount"},
    {"the pointer of the read of ConfigurationBit_SD_Set: nothing written",
     [](ScriptedBridge& b) { b.start().send(0x90).sendNack(0x01).busReset(); },
     [](clsDS1775_v100& c) { c.ConfigurationBit_SD_Set(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: ConfigurationBit_SD_Set"},
    {"the address of the read of SetConversionResolutionTo_12_Bits",
     [](ScriptedBridge& b) { b.start().sendNack(0x90).busReset(); },
     [](clsDS1775_v100& c) { c.SetConversionResolutionTo_12_Bits(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: SetConversionResolutionTo_12_Bits"},
    {"the value of the write of SetConversionResolutionTo_9_Bits",
     [](ScriptedBridge& b) {
         // The read succeeds with 0x60. Clearing bits 5 and 6 for 9 bits leaves 0x00, and that is
         // the value refused in the write.
         configurationRead(b, 0x60);
         b.start().send(0x90).send(0x01).sendNack(0x00).busReset();
     },
     [](clsDS1775_v100& c) { c.SetConversionResolutionTo_9_Bits(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: SetConversionResolutionTo_9_Bits"},
    {"the read address of a configuration read",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0x01).restart().sendNack(0x91).busReset(); },
     [](clsDS1775_v100& c) { c.Register_Configuration(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: Property Get Register_Configuration"},
    {"the value of a configuration write",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0x01).sendNack(0x42).busReset(); },
     [](clsDS1775_v100& c) { c.Register_Configuration(0x42); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: Property Let Register_Configuration"},
    {"the read address of a temperature read",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0x00).restart().sendNack(0x91).busReset(); },
     [](clsDS1775_v100& c) { c.Register_Temperature_Read(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: Register_Temperature_Read"},
    {"the pointer of a T_HYST read",
     [](ScriptedBridge& b) { b.start().send(0x90).sendNack(0x02).busReset(); },
     [](clsDS1775_v100& c) { c.Register_T_HYST_Read(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: Register_T_HYST_Read"},
    {"the address of a T_OS read", [](ScriptedBridge& b) { b.start().sendNack(0x90).busReset(); },
     [](clsDS1775_v100& c) { c.Register_T_OS_Read(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: Register_T_OS_Read"},
    {"the LSB of a T_OS write: no STOP of the driver's own",
     [](ScriptedBridge& b) {
         // 80 degC is 0x5000: the high byte is accepted and the low byte refused. The bus reset
         // takes the place of the STOP.
         b.start().send(0x90).send(0x03).send(0x50).sendNack(0x00).busReset();
     },
     [](clsDS1775_v100& c) { c.Register_T_OS_Write(80, true); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: Register_T_OS_Write"},
    {"the MSB of a T_HYST write",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0x02).sendNack(0x4B).busReset(); },
     [](clsDS1775_v100& c) { c.Register_T_HYST_Write(75, true); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1775_v100: Register_T_HYST_Write"},
    // The bus master's own errors pass through without a bus reset.
    {"no reply to the receive of a fault-tolerance read",
     [](ScriptedBridge& b) {
         // The read address has been acknowledged. The driver then sends 0xA2 to fetch the byte
         // and gets no answer, which has to surface as a timeout.
         b.start().send(0x90).send(0x01).restart().send(0x91).expect({0xA2}, {}).noReply();
     },
     [](clsDS1775_v100& c) { c.FaultToleranceCount(); }, SERIAL_COMMUNICATION_TIMEOUT,
     "clsDS1775_v100: Property Get FaultToleranceCount"},
    {"a failed receive inside ConfigurationBit_TM_Set",
     [](ScriptedBridge& b) {
         // Here the bridge does answer the request for the byte, but with 0x04 in place of a
         // success reply. The read fails and the write half of the operation is never sent.
         b.start().send(0x90).send(0x01).restart().send(0x91).expect({0xA2}, {0x04});
     },
     [](clsDS1775_v100& c) { c.ConfigurationBit_TM_Set(); }, RECEIVE_BYTE_FAILED,
     "clsDS1775_v100: ConfigurationBit_TM_Set"},
    {"a failed START of a T_OS write", [](ScriptedBridge& b) { b.start(0x01); },
     [](clsDS1775_v100& c) { c.Register_T_OS_Write(80, true); }, START_CONDITION_FAILED,
     "clsDS1775_v100: Register_T_OS_Write"},
    {"a threshold that is not a number: no bus traffic", [](ScriptedBridge&) {},
     [](clsDS1775_v100& c) {
         // The script is empty, so the value has to be refused before the START.
         c.Register_T_OS_Write(std::numeric_limits<double>::quiet_NaN(), true);
     },
     RUNTIME_NOT_A_NUMBER, "clsDS1775_v100: Register_T_OS_Write"},
};

// The cases run one after another on the same bridge and driver, so each failure must leave them
// fit for the next case.
TEST_F(DS1775Wire, AFailureEndsTheTransactionAndNamesThePublicOperation) {
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.name);
        f.script(bridge);
        // Both the number and the source are compared, so the right error under the name of an
        // inner helper would fail as well.
        EXPECT_TRUE(raises([&] { f.run(chip); }, f.number, f.source));
        // Shows that the driver got exactly as far as the script, including the bus reset where
        // there is one. For the rows with an empty script it shows that nothing was outstanding.
        EXPECT_TRUE(bridge.finish());
    }
}

// Checks the effect of a driver's lifetime on the port it shares with other objects: creating one
// sends nothing, and its end closes the port for the rest.
TEST(DS1775Lifetime, CreatingSendsNothingAndEndingClosesTheSharedPort) {
    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    serialPort.CommunicationPort_OpenByPortNumber(bridge.port());
    // A second user of the same port, created before the driver and still alive after it.
    clsVantor_v100 bus;
    { clsDS1775_v100 chip; }
    // The driver above has already been destroyed, and the port was closed with it.
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, SERIAL_PORT_NOT_OPEN,
                       "clsVantor_v100: StartCondition"));
    // Opens the port again without a number, relying on the one given earlier.
    serialPort.CommunicationPort_OpenExistingPort();
    // One START is all that is scripted, so the bridge must have received nothing before it,
    // neither from the driver nor from the refused attempt.
    bridge.start();
    bus.StartCondition();
    EXPECT_TRUE(bridge.finish());
}

}  // namespace
}  // namespace kalo::test
